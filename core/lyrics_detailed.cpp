/*
 * Answers one track's lyrics request. It checks the optional Store first: cached synced text, then
 * a remembered miss still within its time-to-live. Otherwise it runs up to three "/get?" requests
 * and perhaps one "/search?" through Lookups, which keeps the best outcome so far. Synced text
 * ends the lookups at once; plain text is kept while they go on in hope of synced text. Any failed
 * request or malformed answer turns an empty result into Failed and stops non-synced outcomes
 * being remembered, so a passing network error is never cached as a miss.
 */
#include "core/lyrics_detailed.hpp"

#include "core/form_encode.hpp"
#include "core/lrclib_answer.hpp"
#include "core/lyrics_choice.hpp"
#include "core/lyrics_misses.hpp"
#include "core/track_name_clean.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tunelo::lyrics_detailed {
namespace {

// A remembered miss still within its time-to-live, as an outcome.
std::optional<Outcome> remembered(const Store& store, const std::string& key, const MissTtl& ttl) {
    // Each kind has its own time-to-live. A row of an unknown kind, or one past its time, leads to
    // a new fetch.
    std::optional<lyrics_misses::Miss> miss = lyrics_misses::get(store.db_path, key);
    if (!miss) return std::nullopt;
    double now = lyrics_misses::unix_now();
    if (miss->kind == lyrics_misses::kNone && lyrics_misses::fresh(*miss, ttl.none, now))
        return Outcome{Kind::None, "", kFromCache};
    if (miss->kind == lyrics_misses::kInstrumental &&
        lyrics_misses::fresh(*miss, ttl.instrumental, now))
        return Outcome{Kind::Instrumental, "", kFromCache};
    if (miss->kind == lyrics_misses::kPlain && lyrics_misses::fresh(*miss, ttl.plain, now)) {
        std::string text = lyrics_misses::get_plain(store.db_path, key);
        // A plain row whose text is gone or empty is treated as no row, and the service is asked
        // again.
        if (!text.empty()) return Outcome{Kind::Plain, std::move(text), kFromCache};
    }
    return std::nullopt;
}

// The lookups of one fetch, in order, and what they found so far.
class Lookups {
  public:
    // Keeps references only, so track and fetch must outlive the object, as they do inside find.
    Lookups(const Track& track, const lrclib::Fetch& fetch) : track_(track), fetch_(fetch) {}

    // One "/get?"; true when the lookups are over (synced lyrics, or an instrumental).
    bool get(const std::string& title, bool with_album, const char* source) {
        std::string query = with_album ? form_encode({{"track_name", title},
                                                      {"artist_name", track_.artist},
                                                      {"album_name", track_.album},
                                                      {"duration", track_.duration_text}})
                                       : form_encode({{"track_name", title},
                                                      {"artist_name", track_.artist},
                                                      {"duration", track_.duration_text}});
        std::optional<lrclib::Answer> answer = ask(track_.base_url + "/get?" + query);
        // Any other shape, or no answer, is not final: the next lookup still runs.
        if (!answer || answer->shape != lrclib::Shape::Record) return false;
        lrclib::Record& record = answer->records.front();
        if (!record.synced.empty()) {
            found_ = Outcome{Kind::Synced, std::move(record.synced), source};
            return true;
        }
        // Example: an exact get kept plain text, then the cleaned get says instrumental. The plain
        // text stays, false is returned and the lookups go on.
        if (record.instrumental) {
            if (!found_) found_ = Outcome{Kind::Instrumental, "", source};
            return found_->kind == Kind::Instrumental;
        }
        // An earlier answer wins over a later plain one.
        if (!record.plain.empty() && !found_)
            found_ = Outcome{Kind::Plain, std::move(record.plain), source};
        return false;
    }

    // The "/search?": its best result with synced lyrics, else, when nothing was kept before,
    // its best plain or instrumental one.
    void search(const std::string& title) {
        std::string query = form_encode({{"track_name", title}, {"artist_name", track_.artist}});
        std::optional<lrclib::Answer> answer = ask(track_.base_url + "/search?" + query);
        if (!answer || answer->shape != lrclib::Shape::Records) return;
        std::vector<lrclib::Record>& records = answer->records;
        // Synced text from the search replaces whatever a get kept.
        if (lrclib::Record* synced =
                best(records, title, [](const lrclib::Record& r) { return !r.synced.empty(); })) {
            found_ = Outcome{Kind::Synced, std::move(synced->synced), kFromSearch};
            return;
        }
        if (found_) return;
        if (lrclib::Record* other = best(records, title, [](const lrclib::Record& r) {
                return r.instrumental || !r.plain.empty();
            })) {
            found_ = other->instrumental
                         ? Outcome{Kind::Instrumental, "", kFromSearch}
                         : Outcome{Kind::Plain, std::move(other->plain), kFromSearch};
        }
    }

    const std::optional<Outcome>& found() const { return found_; }
    bool any_failed() const { return any_failed_; }

  private:
    // A Failed status marks the fetch as not definite. Any other status that is not Answer, such
    // as a clean "not found", gives nothing without marking a failure.
    std::optional<lrclib::Answer> ask(const std::string& url) {
        lrclib::Reply reply = fetch_(url);
        if (reply.status == lrclib::Reply::Status::Failed) any_failed_ = true;
        if (reply.status != lrclib::Reply::Status::Answer) return std::nullopt;
        lrclib::Answer answer = lrclib::read_answer(reply.body);
        if (answer.wrong_shape) { // no definite answer: as a failed request
            any_failed_ = true;
            return std::nullopt;
        }
        return answer;
    }

    template <typename Eligible>
    lrclib::Record* best(std::vector<lrclib::Record>& records, const std::string& title,
                         Eligible eligible) {
        // Candidates and pointers are built side by side, so the index choose returns maps back to
        // its record. records is not resized meanwhile, so the pointers stay valid.
        std::vector<lyrics_choice::Candidate> candidates;
        std::vector<lrclib::Record*> of_candidate;
        for (lrclib::Record& record : records) {
            if (!eligible(record)) continue;
            candidates.push_back({record.track_name, record.duration});
            of_candidate.push_back(&record);
        }
        std::optional<size_t> chosen = lyrics_choice::choose(candidates, title, track_.duration);
        return chosen ? of_candidate[*chosen] : nullptr;
    }

    const Track& track_;
    const lrclib::Fetch& fetch_;
    std::optional<Outcome> found_;
    bool any_failed_ = false;
};

// Keeps what the service answered for the next time: synced text in lyrics_cache, a definite
// miss in lyrics_misses (with the plain text in lyrics_plain).
void store_outcome(const Store& store, const std::string& key, const Outcome& outcome,
                   bool definite) {
    // Synced text is kept even after failed requests, since it is a complete answer in itself.
    if (outcome.kind == Kind::Synced) {
        store.save_synced(key, outcome.text);
        return;
    }
    // A miss seen while some request failed is not remembered, so the next play asks again.
    if (!definite) return;
    if (outcome.kind == Kind::Plain) {
        lyrics_misses::remember_plain(store.cache_dir, store.db_path, key, outcome.text);
    } else if (outcome.kind == Kind::Instrumental) {
        lyrics_misses::remember(store.cache_dir, store.db_path, key, lyrics_misses::kInstrumental);
    } else if (outcome.kind == Kind::None) {
        lyrics_misses::remember(store.cache_dir, store.db_path, key, lyrics_misses::kNone);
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
    case Kind::Failed:
        break;
    }
    // Reached for Failed and for any value outside the enumerators.
    return "failed";
}

Outcome find(const Track& track, const Store* store, const MissTtl& ttl,
             const lrclib::Fetch& fetch) {
    if (store) {
        std::string synced = store->get_synced(track.key);
        if (!synced.empty()) return Outcome{Kind::Synced, std::move(synced), kFromCache};
        if (std::optional<Outcome> miss = remembered(*store, track.key, ttl)) return *miss;
    }

    Lookups lookups(track, fetch);
    std::string clean = clean_track_name(track.track);
    // Tried in order and stopped at the first final answer. The cleaned title with album is asked
    // only when cleaning changed it: "Song - Remastered 2011" goes exact, then "Song" with album,
    // then "Song" without. A plain "Song" goes exact, then without album.
    bool over = lookups.get(track.track, true, kFromExact) ||
                (clean != track.track && lookups.get(clean, true, kFromCleaned)) ||
                lookups.get(clean, false, kFromNoAlbum);
    if (!over) lookups.search(clean);

    // With nothing kept, the result is Failed if any request failed, else None, with an empty
    // source.
    Outcome outcome =
        lookups.found().value_or(Outcome{lookups.any_failed() ? Kind::Failed : Kind::None, "", ""});
    if (store) store_outcome(*store, track.key, outcome, !lookups.any_failed());
    return outcome;
}

} // namespace tunelo::lyrics_detailed
