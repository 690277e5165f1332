#include "core/translation_cache.hpp"

#include "core/cache_write_gate.hpp"
#include "core/fs_dirs.hpp"
#include "core/sqlite_db.hpp"
#include "core/utf8_valid.hpp"

#include <exception>
#include <mutex>
#include <optional>

namespace tunelo::translation_cache {
namespace {

// The key is the source text alone: a store for another language replaces the row.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS translation_cache (
                source_text TEXT PRIMARY KEY,
                target_lang TEXT,
                translated_text TEXT
            ))";
constexpr const char* kSelect =
    "SELECT translated_text FROM translation_cache WHERE source_text = ? AND target_lang = ?";
constexpr const char* kInsert = "INSERT OR REPLACE INTO translation_cache (source_text, "
                                "target_lang, translated_text) VALUES (?, ?, ?)";

} // namespace

void init_db(const std::string& cache_dir, const std::string& db_path) {
    make_dirs(cache_dir);
    sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
    db.execute(kCreateTable);
}

std::string get(const std::string& db_path, const std::string& source_text,
                const std::string& target_lang) {
    if (!path_exists(db_path)) return "";
    try {
        // ExistingFile: should the file vanish after the check, nothing is created either.
        sqlite::Connection db(db_path, sqlite::OpenMode::ExistingFile);
        std::optional<std::string> text = db.first_text(kSelect, {source_text, target_lang});
        if (text && utf8::is_valid(*text)) return std::move(*text);
    } catch (const std::exception&) {
    }
    return "";
}

void save(const std::string& cache_dir, const std::string& db_path, const std::string& source_text,
          const std::string& target_lang, const std::string& translated_text) {
    std::lock_guard<std::mutex> one_writer(cache_write_gate());
    try {
        init_db(cache_dir, db_path);
        sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
        db.execute(kInsert, {source_text, target_lang, translated_text});
    } catch (const std::exception&) {
    }
}

void save_all(const std::string& cache_dir, const std::string& db_path,
              const std::string& target_lang,
              const std::vector<std::pair<std::string, std::string>>& translations) {
    if (translations.empty()) return;
    std::lock_guard<std::mutex> one_writer(cache_write_gate());
    try {
        init_db(cache_dir, db_path);
        sqlite::Connection db(db_path, sqlite::OpenMode::CreateIfMissing);
        // IMMEDIATE: the write lock is waited for up front, not at the first insert.
        db.execute("BEGIN IMMEDIATE");
        for (const auto& [source_text, translated_text] : translations)
            db.execute(kInsert, {source_text, target_lang, translated_text});
        db.execute("COMMIT"); // a failure before this rolls back when the connection closes
    } catch (const std::exception&) {
    }
}

} // namespace tunelo::translation_cache
