// Measures the update package path on large packages:
//   update_verify_bench verify <package> <key.pub> <file.minisig> <version> <runs>
//     times reading the file and verifying it, and verifying alone (best run)
//   update_verify_bench download <url> <key.pub> <file.minisig> <version>
//     downloads and verifies once, then reports peak memory against the size
// Linux only; used by bench/update_verify_bench.sh.
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "updates/downloader.h"
#include "updates/package_verification.h"

namespace {

using velmora::updates::UpdateRecord;

// Takes the string's size from the end offset, so the whole file is read in one call into a single
// buffer of its full length. verify times this read separately from the check.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Builds standard padded base64, with each 3 bytes becoming 4 characters. make_record needs it
// because the record holds the key and signature files as base64 text.
std::string encode_base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    // One or two leftover bytes are padded with zero bits. For example, "ab" is 0x616200, whose
    // 6-bit groups 24, 22 and 8 give "YWI" followed by one '='.
    if (bytes.size() - i == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// On Linux, ru_maxrss is in kilobytes and is the peak over the process's whole life, so it also
// counts everything done before the download.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The field after "VmRSS:" reads as a number because std::stol skips the leading spaces and stops
// at " kB". The result is -1 when the line is missing.
long current_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Counts CPU time across all of the process's threads. Set beside the wall time, it shows whether
// verification ran in parallel or waited.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

UpdateRecord make_record(const char* key_file, const char* signature_file, const char* version) {
    UpdateRecord record;
    record.version = *velmora::parse_semver(version);
    record.settings.pubkey = encode_base64(read_file(key_file));
    record.signature = encode_base64(read_file(signature_file));
    return record;
}

// Keeps the best of runs for each figure. Each run reads the file again, and the first failed
// verification ends with exit code 1.
int verify(char** argv) {
    const UpdateRecord record = make_record(argv[3], argv[4], argv[5]);
    const int runs = std::stoi(argv[6]);
    double best_with_read = 1e9, best_verify = 1e9, best_verify_cpu = 1e9;
    std::size_t size = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string package = read_file(argv[2]);
        const auto read_done = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        auto result = velmora::updates::verify_package(package, record);
        best_verify_cpu = std::min(best_verify_cpu, cpu_seconds() - cpu_start);
        if (!result) {
            std::fprintf(stderr, "verification failed: %s\n", result.message().c_str());
            return 1;
        }
        // Both times are taken after the failure check and end at the same moment. They differ
        // only in whether they start before or after the read.
        best_with_read = std::min(best_with_read, seconds_since(start));
        best_verify = std::min(best_verify, seconds_since(read_done));
        size = package.size();
    }
    // For example, a 256 MiB package verified in 0.5 s reports 512.0 MiB/s.
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("read_and_verify_seconds %.4f\nverify_seconds %.4f\nverify_cpu_seconds %.4f\n"
                "read_and_verify_mib_per_s %.1f\nverify_mib_per_s %.1f\n",
                best_with_read, best_verify, best_verify_cpu, mib / best_with_read, mib / best_verify);
    return 0;
}

int download(char** argv) {
    UpdateRecord record = make_record(argv[3], argv[4], argv[5]);
    record.download_url = argv[2];
    record.settings.dangerous_insecure_transport_protocol = true;  // a local http server
    // The baseline is read before the download starts, so peak minus baseline isolates what the
    // download and verification added. A 300 MiB peak on a 256 MiB package gives a peak_over_size
    // of 1.172.
    const long baseline_kib = current_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    velmora::updates::DownloadOptions options;
    options.user_agent = "velmora-updater/bench";
    auto result = velmora::updates::download_update(record, options);
    const double elapsed = seconds_since(start);
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.message().c_str());
        return 1;
    }
    const double size_kib = static_cast<double>(result->size()) / 1024.0;
    const long peak_kib = peak_rss_kib();
    std::printf("package_mib %.1f\nbaseline_rss_mib %.1f\npeak_rss_mib %.1f\npeak_over_size %.3f\n"
                "peak_minus_baseline_over_size %.3f\ndownload_and_verify_seconds %.3f\n",
                size_kib / 1024.0, baseline_kib / 1024.0, peak_kib / 1024.0, peak_kib / size_kib,
                (peak_kib - baseline_kib) / size_kib, elapsed);
    return 0;
}

}  // namespace

// The argument count must match exactly: 7 for verify and 6 for download, counting the program
// name and the mode. Anything else prints the usage and returns 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 7) return verify(argv);
    if (mode == "download" && argc == 6) return download(argv);
    std::fprintf(stderr,
                 "usage: %s verify <package> <key.pub> <file.minisig> <version> <runs>\n"
                 "       %s download <url> <key.pub> <file.minisig> <version>\n",
                 argv[0], argv[0]);
    return 2;
}
