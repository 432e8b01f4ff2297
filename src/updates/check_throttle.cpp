/*
 * Keeps the time of the last update check as decimal Unix seconds in a file of the data folder,
 * and decides from it whether a new check is due. update_check_due_in reads the record and
 * compares it with now through check_due; record_update_check_in writes the time after a check. A
 * missing, malformed or overflowing record reads as 0, as if no check had been made.
 */
#include "updates/check_throttle.h"
#include "common/owner_only_file.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>

#include "updates/unicode_white_space.h"
#include "common/utf8.h"

namespace velmora::updates {

std::uint64_t parse_check_record(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return 0;
    std::string_view digits = trim_unicode_white_space(bytes);
    // One leading '+' is accepted after trimming, so ' +42\n' reads as 42, while '-5', '4 2' or an
    // empty text give 0.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying: at value 1844674407370955161, digit 6 exceeds (max-6)/10 =
        // 1844674407370955160, so 18446744073709551616 gives 0, while digit 5 still gives max.
        if (value > (max - digit) / 10) return 0;  // beyond 64 bits
        value = value * 10 + digit;
    }
    return value;
}

std::string format_check_record(std::uint64_t seconds) { return std::to_string(seconds); }

bool check_due(std::uint64_t last, std::uint64_t now) {
    // A record later than now counts as no time elapsed, so no check is due until now passes last
    // plus the interval.
    const std::uint64_t elapsed = last > now ? 0 : now - last;
    return elapsed >= kCheckIntervalSeconds;
}

std::uint64_t read_check_record(const std::filesystem::path& data_folder) {
    std::ifstream in(data_folder / kCheckRecordFileName, std::ios::binary);
    if (!in) return 0;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return 0;
    return parse_check_record(bytes);
}

Result<void> write_check_record(const std::filesystem::path& data_folder, std::uint64_t seconds) {
    const auto file = data_folder / kCheckRecordFileName;
    // Opening for writing creates the file but never its folder.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot open " + file.string() + " for writing");
    restrict_to_owner(file);
    const std::string text = format_check_record(seconds);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return fail("cannot write " + file.string());
    return {};
}

std::optional<std::uint64_t> unix_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds);
}

bool update_check_due_in(const Result<std::filesystem::path>& data_folder, std::optional<std::uint64_t> now) {
    if (!data_folder) return false;
    const std::uint64_t last = read_check_record(*data_folder);
    if (!now) return false;
    return check_due(last, *now);
}

void record_update_check_in(const Result<std::filesystem::path>& data_folder, std::optional<std::uint64_t> now) {
    // A failed write is ignored; without a clock the record becomes 0, which later reads as no
    // check made.
    if (!data_folder) return;
    (void)write_check_record(*data_folder, now.value_or(0));
}

}  // namespace velmora::updates
