/*
 * Turns an endpoint's refusal into a wait. parse_retry_after reads Retry-After as delta-seconds or
 * as one of three HTTP-date forms, and a date becomes seconds from `now`, clamped to between 0 and
 * a year. delay_before_retry takes that wait when it parses, and otherwise doubles first_delay for
 * each further refusal. wait_unless then sleeps the wait out on the steady clock, testing the
 * caller's stop function between steps.
 */
#include "core/net/backoff.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace tunelo::net::backoff {
namespace {

using std::chrono::seconds;

// A refusal's Retry-After of a year or more is as good as "never": saturate before the
// arithmetic can overflow.
constexpr long long kLongestParsedSeconds = 366LL * 24 * 3600;

// Only spaces and tabs count as blanks, as in HTTP header values; an all-blank value ends up empty
// and parses as nothing.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<long long> delta_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Clamping after each digit keeps the value from overflowing, since the largest step is
        // 31622400*10+9; "99999999999" yields 31622400.
        value = std::min(value * 10 + (c - '0'), kLongestParsedSeconds);
    }
    return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long days_from_civil(long long year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day ends its year. For 1970-01-01 this gives year
    // 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era 135080, and
    // 584388+135080-719468 = 0.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

int month_number(const char* name) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
    return 0;
}

int current_year(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc.tm_year + 1900;
}

// An HTTP-date as seconds since the epoch. The three forms a recipient must accept:
//   IMF-fixdate  Sun, 06 Nov 1994 08:49:37 GMT
//   RFC 850      Sunday, 06-Nov-94 08:49:37 GMT
//   asctime      Sun Nov  6 08:49:37 1994
std::optional<long long> http_date(const std::string& text,
                                   std::chrono::system_clock::time_point now) {
    char weekday[10] = {};
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = -1;
    const int length = static_cast<int>(text.size());
    // A form counts only when all seven fields converted and %n shows that the whole text was
    // consumed, so trailing text fails it. `used` is reset before each try so that an earlier
    // form's count cannot leak into the next.
    auto matched = [&](int fields) { return fields == 7 && used == length; };
    bool two_digit_year = false;
    if (!matched(std::sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n",
                             weekday, &day, month, &year, &hour, &minute, &second, &used))) {
        used = -1;
        if (matched(std::sscanf(text.c_str(), "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n",
                                weekday, &day, month, &year, &hour, &minute, &second, &used))) {
            two_digit_year = true;
        } else {
            used = -1;
            if (!matched(std::sscanf(text.c_str(), "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n",
                                     weekday, month, &day, &hour, &minute, &second, &year, &used)))
                return std::nullopt;
        }
    }
    if (two_digit_year) {
        // The most recent year with these last two digits that is not over 50 years ahead.
        const int this_year = current_year(now);
        year += this_year / 100 * 100;
        // With this_year at 2030, "94" becomes 2094, which is beyond 2080, so it turns into 1994;
        // "30" stays 2030.
        if (year > this_year + 50) year -= 100;
    }
    const int month_no = month_number(month);
    // The weekday is read but not compared with the date, and `second` may be 60, which admits a
    // leap second.
    if (month_no == 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || year < 0)
        return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month_no), static_cast<unsigned>(day)) *
               86400 +
           hour * 3600 + minute * 60 + second;
}

} // namespace

std::optional<seconds> parse_retry_after(std::string_view value,
                                         std::chrono::system_clock::time_point now) {
    value = trim_blanks(value);
    // Digits alone are delta-seconds, so "120" means two minutes; only other text is tried as a
    // date.
    if (std::optional<long long> delta = delta_seconds(value)) return seconds(*delta);
    std::optional<long long> at = http_date(std::string(value), now);
    if (!at) return std::nullopt;
    const long long now_seconds =
        std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
    return seconds(std::clamp(*at - now_seconds, 0LL, kLongestParsedSeconds));
}

std::optional<std::chrono::milliseconds>
delay_before_retry(const Policy& policy, int refusals, std::optional<std::string_view> retry_after,
                   std::chrono::system_clock::time_point now) {
    // With the default policy, refusals 1, 2 and 3 give 750, 1500 and 3000 ms; refusal 4 reaches
    // max_tries and ends the tries.
    if (refusals >= policy.max_tries) return std::nullopt;
    if (retry_after) {
        if (std::optional<seconds> asked = parse_retry_after(*retry_after, now)) {
            // A parsed Retry-After beyond max_delay gives up rather than being shortened, while an
            // unparsable one falls through to the doubling below.
            if (*asked > policy.max_delay) return std::nullopt;
            return std::chrono::milliseconds(*asked);
        }
    }
    std::chrono::milliseconds delay = policy.first_delay;
    // Doubling stops once the delay reaches max_delay, so a large refusals count cannot overflow
    // it; min trims the last doubling.
    for (int i = 1; i < refusals && delay < policy.max_delay; ++i)
        delay *= 2;
    return std::min(delay, policy.max_delay);
}

bool wait_unless(std::chrono::milliseconds delay, const std::function<bool()>& stop) {
    // Short steps: a stop (the interpreter exiting) is seen within one step.
    constexpr std::chrono::milliseconds kStep{20};
    // The steady clock keeps the deadline unaffected by wall-clock changes. stop() is tested
    // before each sleep of at most 20 ms, so even a zero delay checks it once.
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        if (stop()) return false;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kStep));
    }
}

} // namespace tunelo::net::backoff
