// The translation cache store: one translated line per source text, for the language stored
// last, in the table translation_cache of the cache database. Paths are the os.fsencode() bytes
// of CACHE_DIR and DB_PATH, read by the caller when it needs them; texts are UTF-8. Plain C++,
// no GIL needed: call it with the GIL released.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tunelo::translation_cache {

// Creates the data directory (with parents), the database file and the table when missing.
// Throws FsError (core/fs_dirs.hpp) or sqlite::Error (core/sqlite_db.hpp).
void init_db(const std::string& cache_dir, const std::string& db_path);

// The cached translation of the text into the language, or "" for a miss. Never creates
// anything and never throws: a missing file or table, a locked or damaged database, a value
// that is not non-empty UTF-8 text all count as a miss.
std::string get(const std::string& db_path, const std::string& source_text,
                const std::string& target_lang);

// Stores the translation as the single row of the source text, replacing a row stored for any
// language. Makes the directory, file and table again first if they were removed. Never
// throws: a failed store only means the next request for the line goes to the network again.
void save(const std::string& cache_dir, const std::string& db_path, const std::string& source_text,
          const std::string& target_lang, const std::string& translated_text);

// As save() for each (source text, translation) pair, all into one language, in one
// transaction: a song's lines cost one commit, not one per line. Never throws; a failure
// stores none of them.
void save_all(const std::string& cache_dir, const std::string& db_path,
              const std::string& target_lang,
              const std::vector<std::pair<std::string, std::string>>& translations);

} // namespace tunelo::translation_cache
