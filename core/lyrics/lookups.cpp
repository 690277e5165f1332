/*
 * Runs the detailed lookup. find tries the Store's synced cache, then a remembered miss, then
 * walks the detailed ladder through a Lookups object. Lookups sends each URL through the Fetch,
 * notes whether any request failed, and keeps the best outcome so far in found_. A "/get?" step
 * may end the walk early, and the search step picks among its records with choice::choose. The
 * outcome is written back through store_outcome, which keeps synced text always and a miss only
 * when no request failed.
 */
#include "core/lyrics/lookups.hpp"

#include "core/lyrics/choice.hpp"
#include "core/lyrics/misses.hpp"
#include "core/store/cache_table.hpp"

#include <cmath>

#include <optional>
#include <utility>
#include <vector>

namespace tunelo::lyrics {
namespace {

// A remembered miss still within its time-to-live, as an outcome.
std::optional<Outcome> remembered(const Store& store, const std::string& key, const MissTtl& ttl) {
    // A stale miss, or one of a kind not handled below, gives nullopt, and the service is asked
    // again.
    std::optional<lyrics::misses::Miss> miss = lyrics::misses::get(store.db_path, key);
    if (!miss) return std::nullopt;
    double now = store::cache::unix_now();
    if (miss->kind == lyrics::misses::kNone && lyrics::misses::fresh(*miss, ttl.none, now))
        return Outcome{Kind::None, "", kFromCache};
    if (miss->kind == lyrics::misses::kInstrumental &&
        lyrics::misses::fresh(*miss, ttl.instrumental, now))
        return Outcome{Kind::Instrumental, "", kFromCache};
    if (miss->kind == lyrics::misses::kPlain && lyrics::misses::fresh(*miss, ttl.plain, now)) {
        std::string text = lyrics::misses::get_plain(store.db_path, key);
        // A plain miss whose text is missing from lyrics_plain falls through to asking the
        // service.
        if (!text.empty()) return Outcome{Kind::Plain, std::move(text), kFromCache};
    }
    return std::nullopt;
}

// The lookups of one fetch, in order, and what they found so far.
class Lookups {
  public:
    Lookups(const Track& track, const lyrics::lrclib::Fetch& fetch)
        : track_(track), fetch_(fetch) {}

    // One "/get?"; true when the lookups are over (synced lyrics, or an instrumental).
    bool get(const Lookup& lookup) {
        std::optional<lyrics::lrclib::Answer> answer = ask(lookup.url);
        // A 404, a failure or an array answer leaves found_ as it is, and the walk goes on.
        if (!answer || answer->shape != lyrics::lrclib::Shape::Record) return false;
        lyrics::lrclib::Record& record = answer->records.front();
        // Synced text replaces any plain lyrics kept earlier, since nothing ranks above it.
        if (!record.synced.empty()) {
            found_ = Outcome{Kind::Synced, std::move(record.synced), lookup.source};
            return true;
        }
        if (record.instrumental) {
            if (!found_) found_ = Outcome{Kind::Instrumental, "", lookup.source};
            // When plain lyrics were already kept they stay, and false lets the later lookups
            // still look for synced ones.
            return found_->kind == Kind::Instrumental;
        }
        // Only the first plain text is kept; later ones are dropped.
        if (!record.plain.empty() && !found_)
            found_ = Outcome{Kind::Plain, std::move(record.plain), lookup.source};
        return false;
    }

    // The "/search?": its best result, in this order: synced lyrics of the track's length (any
    // length when it is unknown); whatever the "/get?" lookups kept (LRCLIB matched its length);
    // plain or instrumental lyrics of the track's length; synced lyrics of another length (an
    // edit or a live take, whose lines would come at other times); plain or instrumental ones.
    void search(const Lookup& lookup) {
        using lyrics::lrclib::Record;
        std::optional<lyrics::lrclib::Answer> answer = ask(lookup.url);
        if (!answer || answer->shape != lyrics::lrclib::Shape::Records) return;
        std::vector<Record>& records = answer->records;
        auto synced = [](const Record& r) { return !r.synced.empty(); };
        auto other = [](const Record& r) { return r.instrumental || !r.plain.empty(); };
        // With the track's length unknown (<= 0) every record qualifies. Example: track 215 s,
        // record 213.5 s gives 1.5 <= 2 and qualifies; a 218 s record (3 s off) does not; a record
        // of unknown length never does.
        auto of_length = [this](const Record& r) {
            return track_.duration <= 0 ||
                   (r.duration >= 0 && std::abs(r.duration - track_.duration) <=
                                           lyrics::choice::kDurationWindowSeconds);
        };
        auto take = [this](Record* chosen) {
            if (!chosen) return false;
            if (!chosen->synced.empty())
                found_ = Outcome{Kind::Synced, std::move(chosen->synced), kFromSearch};
            else if (chosen->instrumental)
                found_ = Outcome{Kind::Instrumental, "", kFromSearch};
            else
                found_ = Outcome{Kind::Plain, std::move(chosen->plain), kFromSearch};
            return true;
        };
        const std::string& title = lookup.title;
        // If no synced record of the track's length exists, whatever the "/get?" lookups kept wins
        // over the search's lower tiers.
        if (take(
                best(records, title, [&](const Record& r) { return synced(r) && of_length(r); })) ||
            found_)
            return;
        // take returns false for nullptr, so each || falls through to the next, weaker tier.
        if (take(best(records, title, [&](const Record& r) { return other(r) && of_length(r); })) ||
            take(best(records, title, synced)))
            return;
        take(best(records, title, other));
    }

    const std::optional<Outcome>& found() const { return found_; }
    bool any_failed() const { return any_failed_; }

  private:
    std::optional<lyrics::lrclib::Answer> ask(const std::string& url) {
        lyrics::lrclib::Reply reply = fetch_(url);
        // A 404 sets nothing here: it is a definite answer and does not block remembering a miss.
        if (reply.status == lyrics::lrclib::Reply::Status::Failed) any_failed_ = true;
        if (reply.status != lyrics::lrclib::Reply::Status::Answer) return std::nullopt;
        // A malformed body is treated as a failure, so a miss is not remembered from it.
        if (reply.answer.wrong_shape()) { // no definite answer: as a failed request
            any_failed_ = true;
            return std::nullopt;
        }
        return std::move(reply.answer);
    }

    // Filters records and keeps a parallel list of pointers, so the index choose returns maps back
    // to the record. Gives nullptr when none is eligible.
    template <typename Eligible>
    lyrics::lrclib::Record* best(std::vector<lyrics::lrclib::Record>& records,
                                 const std::string& title, Eligible eligible) {
        std::vector<lyrics::choice::Candidate> candidates;
        std::vector<lyrics::lrclib::Record*> of_candidate;
        for (lyrics::lrclib::Record& record : records) {
            if (!eligible(record)) continue;
            candidates.push_back({record.track_name, record.duration});
            of_candidate.push_back(&record);
        }
        std::optional<size_t> chosen = lyrics::choice::choose(candidates, title, track_.duration);
        return chosen ? of_candidate[*chosen] : nullptr;
    }

    // Held by reference: a Lookups must not outlive the Track and Fetch it was made with.
    const Track& track_;
    const lyrics::lrclib::Fetch& fetch_;
    std::optional<Outcome> found_;
    bool any_failed_ = false;
};

// Keeps what the service answered for the next time: synced text in lyrics_cache, a definite
// miss in lyrics_misses (with the plain text in lyrics_plain).
void store_outcome(const Store& store, const std::string& key, const Outcome& outcome,
                   bool definite) {
    // Synced text is saved even when some request failed; every other kind is stored only when
    // definite.
    if (outcome.kind == Kind::Synced) {
        store.save_synced(key, outcome.text);
        return;
    }
    if (!definite) return;
    if (outcome.kind == Kind::Plain) {
        lyrics::misses::remember_plain(store.cache_dir, store.db_path, key, outcome.text);
    } else if (outcome.kind == Kind::Instrumental) {
        lyrics::misses::remember(store.cache_dir, store.db_path, key,
                                 lyrics::misses::kInstrumental);
    } else if (outcome.kind == Kind::None) {
        lyrics::misses::remember(store.cache_dir, store.db_path, key, lyrics::misses::kNone);
    }
}

} // namespace

const char* kind_name(Kind kind) {
    switch (kind) {
    case Kind::Synced:
        return "synced";
    case Kind::Plain:
        return "plain";
    case Kind::Instrumental:
        return "instrumental";
    case Kind::None:
        return "none";
    // Failed, and any value outside the enum, falls through to "failed".
    case Kind::Failed:
        break;
    }
    return "failed";
}

Outcome find(const Track& track, const Store* store, const MissTtl& ttl,
             const lyrics::lrclib::Fetch& fetch) {
    // A cached synced text is checked before any remembered miss.
    if (store) {
        std::string synced = store->get_synced(track.key);
        if (!synced.empty()) return Outcome{Kind::Synced, std::move(synced), kFromCache};
        if (std::optional<Outcome> miss = remembered(*store, track.key, ttl)) return *miss;
    }

    Lookups lookups(track, fetch);
    for (const Lookup& lookup : ladder(track, Policy::Detailed)) {
        if (lookup.search())
            lookups.search(lookup);
        else if (lookups.get(lookup))
            break;
    }

    // Nothing found gives Failed when any request failed, else None, both with source "".
    Outcome outcome =
        lookups.found().value_or(Outcome{lookups.any_failed() ? Kind::Failed : Kind::None, "", ""});
    // Cache hits returned earlier, so only fresh outcomes are stored; a Failed outcome is never
    // stored, because definite is then false.
    if (store) store_outcome(*store, track.key, outcome, !lookups.any_failed());
    return outcome;
}

} // namespace tunelo::lyrics
