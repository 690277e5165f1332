#include "core/lyrics/lookups.hpp"

#include "core/lyrics/choice.hpp"
#include "core/lyrics/lrclib_answer.hpp"
#include "core/lyrics/misses.hpp"
#include "core/lyrics/title_clean.hpp"
#include "core/text/form_encode.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tunelo::lyrics {
namespace {

// A remembered miss still within its time-to-live, as an outcome.
std::optional<Outcome> remembered(const Store& store, const std::string& key, const MissTtl& ttl) {
    std::optional<lyrics::misses::Miss> miss = lyrics::misses::get(store.db_path, key);
    if (!miss) return std::nullopt;
    double now = lyrics::misses::unix_now();
    if (miss->kind == lyrics::misses::kNone && lyrics::misses::fresh(*miss, ttl.none, now))
        return Outcome{Kind::None, "", kFromCache};
    if (miss->kind == lyrics::misses::kInstrumental &&
        lyrics::misses::fresh(*miss, ttl.instrumental, now))
        return Outcome{Kind::Instrumental, "", kFromCache};
    if (miss->kind == lyrics::misses::kPlain && lyrics::misses::fresh(*miss, ttl.plain, now)) {
        std::string text = lyrics::misses::get_plain(store.db_path, key);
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
    bool get(const std::string& title, bool with_album, const char* source) {
        std::string query = with_album ? text::form_encode({{"track_name", title},
                                                            {"artist_name", track_.artist},
                                                            {"album_name", track_.album},
                                                            {"duration", track_.duration_text}})
                                       : text::form_encode({{"track_name", title},
                                                            {"artist_name", track_.artist},
                                                            {"duration", track_.duration_text}});
        std::optional<lyrics::lrclib::Answer> answer = ask(track_.base_url + "/get?" + query);
        if (!answer || answer->shape != lyrics::lrclib::Shape::Record) return false;
        lyrics::lrclib::Record& record = answer->records.front();
        if (!record.synced.empty()) {
            found_ = Outcome{Kind::Synced, std::move(record.synced), source};
            return true;
        }
        if (record.instrumental) {
            if (!found_) found_ = Outcome{Kind::Instrumental, "", source};
            return found_->kind == Kind::Instrumental;
        }
        if (!record.plain.empty() && !found_)
            found_ = Outcome{Kind::Plain, std::move(record.plain), source};
        return false;
    }

    // The "/search?": its best result with synced lyrics, else, when nothing was kept before,
    // its best plain or instrumental one.
    void search(const std::string& title) {
        std::string query =
            text::form_encode({{"track_name", title}, {"artist_name", track_.artist}});
        std::optional<lyrics::lrclib::Answer> answer = ask(track_.base_url + "/search?" + query);
        if (!answer || answer->shape != lyrics::lrclib::Shape::Records) return;
        std::vector<lyrics::lrclib::Record>& records = answer->records;
        if (lyrics::lrclib::Record* synced =
                best(records, title,
                     [](const lyrics::lrclib::Record& r) { return !r.synced.empty(); })) {
            found_ = Outcome{Kind::Synced, std::move(synced->synced), kFromSearch};
            return;
        }
        if (found_) return;
        if (lyrics::lrclib::Record* other =
                best(records, title, [](const lyrics::lrclib::Record& r) {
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
    std::optional<lyrics::lrclib::Answer> ask(const std::string& url) {
        lyrics::lrclib::Reply reply = fetch_(url);
        if (reply.status == lyrics::lrclib::Reply::Status::Failed) any_failed_ = true;
        if (reply.status != lyrics::lrclib::Reply::Status::Answer) return std::nullopt;
        lyrics::lrclib::Answer answer = lyrics::lrclib::read_answer(reply.body);
        if (answer.wrong_shape) { // no definite answer: as a failed request
            any_failed_ = true;
            return std::nullopt;
        }
        return answer;
    }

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

    const Track& track_;
    const lyrics::lrclib::Fetch& fetch_;
    std::optional<Outcome> found_;
    bool any_failed_ = false;
};

// Keeps what the service answered for the next time: synced text in lyrics_cache, a definite
// miss in lyrics_misses (with the plain text in lyrics_plain).
void store_outcome(const Store& store, const std::string& key, const Outcome& outcome,
                   bool definite) {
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
    case Kind::Failed:
        break;
    }
    return "failed";
}

Outcome find(const Track& track, const Store* store, const MissTtl& ttl,
             const lyrics::lrclib::Fetch& fetch) {
    if (store) {
        std::string synced = store->get_synced(track.key);
        if (!synced.empty()) return Outcome{Kind::Synced, std::move(synced), kFromCache};
        if (std::optional<Outcome> miss = remembered(*store, track.key, ttl)) return *miss;
    }

    Lookups lookups(track, fetch);
    std::string clean = clean_track_name(track.track);
    bool over = lookups.get(track.track, true, kFromExact) ||
                (clean != track.track && lookups.get(clean, true, kFromCleaned)) ||
                lookups.get(clean, false, kFromNoAlbum);
    if (!over) lookups.search(clean);

    Outcome outcome =
        lookups.found().value_or(Outcome{lookups.any_failed() ? Kind::Failed : Kind::None, "", ""});
    if (store) store_outcome(*store, track.key, outcome, !lookups.any_failed());
    return outcome;
}

} // namespace tunelo::lyrics
