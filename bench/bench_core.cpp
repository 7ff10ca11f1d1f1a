// Benchmarks of the hot paths, each beside its competitor or floor in the same run, so that the
// ratios hold on a noisy machine. Run with scripts/bench.sh.
#include "app/bulk_csv.h"
#include "app/bulk_export.h"
#include "app/document.h"
#include "app/files.h"
#include "app/verify.h"
#include "port/user_interaction.h"
#include "schema/path.h"
#include "store/cipher.h"
#include "store/transform.h"
#include "app/error_log.h"
#include "xml/reader.h"
#include "xml/writer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const SchemaElement* root() {
    return kComplexTypes[kRootComplexType].elements;
}

int parse(const std::string& text, ConfigurationRecord* r) {
    return vorn::xml::parseConfiguration(text, r).rootType;
}

// The working file, and the same configuration with every free text at its full length.
struct Documents {
    std::string working;
    std::string maxText;
    ConfigurationRecord record{};
    Documents() {
        static FILE* devnull = std::fopen("/dev/null", "w");
        redirectErrorLog(devnull);
        setDebugLogStream(nullptr);
        working = readFile(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml");
        if (parse(working, &record) != 0) {
            std::abort();
        }
        ConfigurationRecord full = record;
        for (const FieldPath& f : listFieldPaths(kBuiltinSchema)) {
            if (isTextType(f.location.element->dataType)) {
                int32_t cap = textCapacity(f.location.element);
                std::memset(full.bytes + f.location.offset, 'x', static_cast<std::size_t>(cap - 1));
                full.bytes[f.location.offset + static_cast<std::size_t>(cap) - 1] = 0;
            }
        }
        maxText = writeXmlString(root(), kRootName, &full);
    }
};

const Documents& docs() {
    static Documents d;
    return d;
}

const std::string& pick(int which) {
    return which == 0 ? docs().working : docs().maxText;
}

// 1. Reading a document into the record with every check, against pugixml's parse alone.
void BM_ReadBind(benchmark::State& state) {
    const std::string& text = pick(static_cast<int>(state.range(0)));
    static ConfigurationRecord r;
    for (auto _ : state) {
        std::memset(&r, 0, sizeof r);
        benchmark::DoNotOptimize(parse(text, &r));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBind)->Arg(0)->Arg(1)->ArgName("maxText");

void BM_PugiParse(benchmark::State& state) {
    const std::string& text = pick(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text.data(), text.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PugiParse)->Arg(0)->Arg(1)->ArgName("maxText");

// 2. Writing the record as XML, against memcpy of as many bytes and pugixml's writer.
void BM_Write(benchmark::State& state) {
    std::string out;
    out.reserve(64 * 1024);
    for (auto _ : state) {
        out.clear();
        writeXmlText(out, kBuiltinSchema, root(), kRootName, &docs().record);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_Write);

void BM_MemcpyFloor(benchmark::State& state) {
    const std::string& text = docs().working;
    std::string out(text.size(), '\0');
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MemcpyFloor);

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

void BM_PugiWrite(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(docs().working.data(), docs().working.size());
    StringWriter w;
    w.out.reserve(64 * 1024);
    for (auto _ : state) {
        w.out.clear();
        doc.save(w, "    ", pugi::format_indent | pugi::format_no_declaration);
        benchmark::DoNotOptimize(w.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.out.size()));
}
BENCHMARK(BM_PugiWrite);

// 3. One export file in memory, against AES-256-CBC over the same bytes through EVP alone.
void BM_ExportInMemory(benchmark::State& state) {
    std::vector<unsigned char> bytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(makeRecordExport(&docs().record, &bytes)); // what a phone costs
    }
}
BENCHMARK(BM_ExportInMemory);

void BM_AesFloor(benchmark::State& state) {
    std::size_t n = docs().working.size() + kFrameHeaderSize;
    std::vector<unsigned char> in(n, 'x'), out(n + 16);
    unsigned char key[32], iv[16];
    std::memset(key, 0xA5, sizeof key);
    std::memset(iv, 0xA5, sizeof iv);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int a = 0, b = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx, out.data() + a, &b);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_AesFloor);

// 4. Bulk export of 10,000 phones through the command-line path, against writing as many files
// of the same size. Both flush the folder to disk once at the end. Each run writes into a new
// empty folder (the previous one is removed and flushed outside the timing); the "overwrite"
// runs replace the files of the run before, as a second export into the same folder does.
struct BulkFixture {
    fs::path dir;
    fs::path csv;
    std::size_t fileSize = 0;
    int runs = 0;
    // `columns`: four more columns per phone (a static address, its subnet and gateway, DHCP
    // off).
    explicit BulkFixture(int rows, bool columns = false) {
        char tmpl[] = "/tmp/vornbd-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        csv = dir / "phones.csv";
        std::ofstream out(csv);
        const std::string net = ",ProfileSettings/Profile1/NetworkSettings/";
        out << "MAC,Username,Password";
        if (columns) {
            out << net << "IPAddress" << net << "SubnetMask" << net << "DefaultGateway" << net
                << "DHCPEnabled";
        }
        out << "\n";
        char mac[13];
        for (int i = 0; i < rows; ++i) {
            std::snprintf(mac, sizeof mac, "0014%08X", i);
            out << mac << ",user" << i << ",pw" << i;
            if (columns) {
                out << ",10." << (i >> 16) << "." << ((i >> 8) & 255) << "." << (i & 255)
                    << ",255.0.0.0,10.255.255.254,No";
            }
            out << "\n";
        }
        fs::create_directory(dir / "out");
        std::vector<unsigned char> bytes;
        makeExportFile(writeXmlString(root(), kRootName, &docs().record), &bytes);
        fileSize = bytes.size();
    }
    ~BulkFixture() { fs::remove_all(dir); }
    // The folder of the next run: the same one when overwriting, else a new empty one.
    fs::path nextOut(benchmark::State& state, bool overwrite) {
        if (overwrite) {
            return dir / "out";
        }
        state.PauseTiming();
        fs::remove_all(dir / ("run" + std::to_string(runs)));
        ++runs;
        fs::path out = dir / ("run" + std::to_string(runs));
        fs::create_directory(out);
        ::sync();
        state.ResumeTiming();
        return out;
    }
};

// One bulk run through the engine the command-line tool uses; any refused row is a fault.
void runBulk(const fs::path& csv, const fs::path& out, int jobs, bool dryRun = false) {
    BulkCsvReader reader;
    if (reader.open(csv.string()) != BulkCsvReader::OpenResult::Ok) {
        std::abort();
    }
    BulkRunOptions options;
    options.folder = out;
    options.jobs = jobs;
    options.dryRun = dryRun;
    BulkRunResult result;
    if (!runBulkExport(docs().record, reader, options, &result) || !result.failures.empty() ||
        result.written == 0) {
        std::abort();
    }
}

void BM_Bulk10k(benchmark::State& state) {
    static BulkFixture f(10000);
    bool overwrite = state.range(1) != 0;
    if (overwrite) {
        runBulk(f.csv, f.dir / "out", 1); // the files to replace
    }
    for (auto _ : state) {
        runBulk(f.csv, f.nextOut(state, overwrite), static_cast<int>(state.range(0)));
    }
    state.counters["phones/s"] = benchmark::Counter(
        10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Bulk10k)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"jobs", "overwrite"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The floor: the same number of files of the same size written durably the way a careful C
// program would, in batches (temporaries created and written, one syncfs, renamed, the folder
// flushed), from one thread, with nothing made or checked.
void BM_DurableFloor10k(benchmark::State& state) {
    static BulkFixture f(0);
    bool overwrite = state.range(0) != 0;
    std::vector<char> data(f.fileSize, 'x');
    constexpr int kBatch = 512;
    for (auto _ : state) {
        fs::path out = f.nextOut(state, overwrite);
        int dir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
        char name[64];
        char temp[64];
        for (int first = 0; first < 10000; first += kBatch) {
            int last = std::min(10000, first + kBatch);
            for (int i = first; i < last; ++i) {
                std::snprintf(temp, sizeof temp, ".tmp-%d", i);
                int fd = ::openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0 ||
                    ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
                    std::abort();
                }
                ::close(fd);
            }
            if (::syncfs(dir) != 0) {
                std::abort();
            }
            for (int i = first; i < last; ++i) {
                std::snprintf(temp, sizeof temp, ".tmp-%d", i);
                std::snprintf(name, sizeof name, "WLAN0014%08X.xml", i);
                if (::renameat(dir, temp, dir, name) != 0) {
                    std::abort();
                }
            }
            ::fsync(dir);
        }
        ::close(dir);
    }
    state.counters["files/s"] = benchmark::Counter(
        10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DurableFloor10k)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"overwrite"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 4b. Per-phone settings: the same 10,000 phones with four more columns (a static address, its
// subnet and gateway, DHCP off), against the three-column list, both with two threads into a
// new folder; and the same without writing files (--dry-run), where the columns' own work shows.
void BM_BulkColumns10k(benchmark::State& state) {
    static BulkFixture three(10000, false);
    static BulkFixture four(10000, true);
    BulkFixture& f = state.range(0) != 0 ? four : three;
    bool dryRun = state.range(1) != 0;
    for (auto _ : state) {
        runBulk(f.csv, dryRun ? f.dir : f.nextOut(state, false), 2, dryRun);
    }
    state.counters["phones/s"] = benchmark::Counter(
        10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BulkColumns10k)
    ->ArgsProduct({{0, 4}, {0, 1}})
    ->ArgNames({"extra", "dryrun"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 4c. Verifying the folder a bulk run of 10,000 phones (four extra columns) wrote, against that
// bulk run (BM_BulkColumns10k/extra:4), both with two threads.
void BM_Verify10k(benchmark::State& state) {
    static BulkFixture f(10000, true);
    static fs::path served = [] {
        fs::path out = f.dir / "served";
        fs::create_directory(out);
        runBulk(f.csv, out, 2);
        return out;
    }();
    for (auto _ : state) {
        BulkCsvReader reader;
        if (reader.open(f.csv.string()) != BulkCsvReader::OpenResult::Ok) {
            std::abort();
        }
        vorn::VerifyOptions options;
        options.jobs = static_cast<int>(state.range(0));
        auto result = vorn::verifyFolder(docs().record, reader, served, options);
        if (!result || !result.value().matches() || result.value().rows.size() != 10000) {
            std::abort();
        }
    }
    state.counters["phones/s"] = benchmark::Counter(
        10000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Verify10k)
    ->Arg(1)
    ->Arg(2)
    ->ArgNames({"jobs"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// 5. The window's Bulk Export of 500 rows, headless, against the command-line path for the same
// 500 rows on one thread.
void BM_WindowBulk500(benchmark::State& state) {
    static BulkFixture f(500);
    NullUserInteraction user;
    setUserInteraction(&user);
    static ConfigurationRecord record;
    fs::path start = f.dir / "out";
    fs::copy_file(fs::path(VORNBD_SOURCE_DIR) / "data" / "VornCfg.xml", start / "VornCfg.xml",
                  fs::copy_options::overwrite_existing);
    CMyVornBDDoc doc(start, &record);
    if (!doc.OnNewDocument()) {
        std::abort();
    }
    for (auto _ : state) {
        if (!doc.OnBulkExport(f.csv.string())) {
            std::abort();
        }
    }
    setUserInteraction(nullptr);
    state.counters["phones/s"] = benchmark::Counter(500.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WindowBulk500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CliBulk500(benchmark::State& state) {
    static BulkFixture f(500);
    for (auto _ : state) {
        runBulk(f.csv, f.dir / "out", 1);
    }
    state.counters["phones/s"] = benchmark::Counter(500.0 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CliBulk500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

BENCHMARK_MAIN();
