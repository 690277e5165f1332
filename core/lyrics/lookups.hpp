// The detailed lyrics lookup: what kind of lyrics a track has (synced, plain, instrumental,
// none) or that the service could not be asked (failed), through the cache, the remembered
// misses and the LRCLIB lookups. Plain C++, no GIL needed: call it with the GIL released.
//
// Order: the synced cache (lyrics_cache); a remembered miss still within its time-to-live; then
// the service's lookups (core/lyrics/ladder.hpp, the detailed policy), choosing among the
// search's results by duration and title (core/lyrics/choice.hpp).
//
// - Synced lyrics end the lookups wherever they are found, and are stored in lyrics_cache.
// - An instrumental record from "/get?" ends them too: the service knows that track.
// - Plain lyrics are kept (the first found) while the later lookups look for synced ones.
// - The search's plain or instrumental results count only when no earlier lookup had any.
//
// "failed" means: no lookup found any lyrics and at least one lookup got no answer from either
// request stage (core/lyrics/lrclib_client.hpp: network, time-out, an error status other than
// 404, a body that is not JSON) or an answer of the wrong shape (core/lyrics/lrclib_answer.hpp). A
// miss is remembered only when every lookup made got a definite answer (an answer or a 404): one
// that failed might have been the one to find the lyrics.
#pragma once

#include "core/lyrics/ladder.hpp"
#include "core/lyrics/lrclib_client.hpp"

#include <functional>
#include <string>

namespace tunelo::lyrics {

enum class Kind { Synced, Plain, Instrumental, None, Failed };

// "synced", "plain", "instrumental", "none", "failed".
const char* kind_name(Kind kind);

// Where the cache database is, and how the service's synced-lyrics table in it (lyrics_cache)
// is read ("" for a miss) and written; without a Store nothing is read or remembered.
struct Store {
    std::string cache_dir, db_path;
    std::function<std::string(const std::string& key)> get_synced;
    std::function<void(const std::string& key, const std::string& lrc)> save_synced;
};

// How long a remembered miss holds, in seconds, by kind.
struct MissTtl {
    double none, instrumental, plain;
};

struct Outcome {
    Kind kind = Kind::None;
    std::string text;        // the LRC text for Synced, the plain text for Plain, else ""
    const char* source = ""; // one of kFrom..., "" for None and Failed found just now
};

Outcome find(const Track& track, const Store* store, const MissTtl& ttl,
             const lyrics::lrclib::Fetch& fetch);

} // namespace tunelo::lyrics
