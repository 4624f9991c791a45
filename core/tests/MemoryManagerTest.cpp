#include "core/src/MemoryManager.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#if KV_OWN_ALLOCATOR

namespace {

namespace fs = std::filesystem;

void escape(void* pointer)
{
    asm volatile("" : : "r"(pointer) : "memory");
}

// The same address, with nothing the compiler knows about the object it points into (the
// header lies outside the object the program asked for).
const std::uint8_t* opaque(const void* pointer)
{
    auto* bytes = static_cast<const std::uint8_t*>(pointer);
    asm volatile("" : "+r"(bytes));
    return bytes;
}

std::uint32_t frontGuardOf(const void* user)
{
    std::uint32_t guard;
    std::memcpy(&guard, opaque(user) - 12, sizeof guard);
    return guard;
}

std::uint64_t sizeWordOf(const void* user)
{
    std::uint64_t size;
    std::memcpy(&size, opaque(user) - 8, sizeof size);
    return size;
}

// True when the address lies in a mapping (mincore allocates nothing, which matters:
// anything that allocates 8 KiB could be given the very address just released).
bool isMapped(const void* address)
{
    const auto page = static_cast<std::uintptr_t>(::getpagesize());
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
    unsigned char resident = 0;
    return ::mincore(start, page, &resident) == 0;
}

// A block with a mapping of its own starts on a page border and leaves nothing mapped
// behind when released (the kernel merges neighbouring anonymous mappings, so the lines of
// /proc/self/maps do not show block borders); a heap block stays mapped.
bool hasOwnMapping(std::size_t size)
{
    auto* block = static_cast<std::uint8_t*>(::operator new(size));
    const std::uint8_t* raw = opaque(block) - 16;
    const bool pageStart = reinterpret_cast<std::uintptr_t>(raw) % static_cast<std::uintptr_t>(::getpagesize()) == 0;
    const bool mappedBefore = isMapped(raw);
    ::operator delete(block);
    return pageStart && mappedBefore && !isMapped(raw);
}

// ---- In this test program ------------------------------------------------------------

// The operators are linked into this program (not only into the core library's archive):
// blocks of the standard containers carry the manager's header.
TEST(MemoryManager, ThisProgramAllocatesThroughTheManager)
{
    const Memory::Settings settings = Memory::getSettings();
    if (!settings.guardWords)
        GTEST_SKIP() << "ALLOCSIGNATURE is off in this environment";
    std::vector<std::uint8_t> bytes(37);
    EXPECT_EQ(frontGuardOf(bytes.data()), Memory::kFrontGuard);
    EXPECT_EQ(sizeWordOf(bytes.data()), 37u);
    std::uint32_t back;
    std::memcpy(&back, opaque(bytes.data()) + 37, sizeof back);
    EXPECT_EQ(back, Memory::kBackGuard);

    auto text = std::make_unique<std::string>(100, 'x');
    EXPECT_EQ(frontGuardOf(text.get()), Memory::kFrontGuard);
    EXPECT_EQ(sizeWordOf(text.get()), sizeof(std::string));

    const std::uint64_t before = Memory::getThreadAllocationCount();
    auto* one = new int(5);
    escape(one);
    delete one;
    EXPECT_EQ(Memory::getThreadAllocationCount() - before, 1u);
}

TEST(MemoryManager, ZeroBytesGiveDistinctBlocks)
{
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    void* c = ::operator new[](0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    ::operator delete(a);
    ::operator delete(b);
    ::operator delete[](c);
    ::operator delete(nullptr); // nothing happens
}

TEST(MemoryManager, SizesThatCannotBeHeldThrowAndNothrowFormsAnswerNull)
{
    EXPECT_THROW(escape(::operator new[](SIZE_MAX)), std::bad_alloc);
    volatile std::size_t almostAll = SIZE_MAX - 8;
    EXPECT_THROW(escape(::operator new(almostAll)), std::bad_alloc);
    EXPECT_THROW(escape(::operator new(SIZE_MAX, std::align_val_t{64})), std::bad_alloc);
    // Exhausted memory rather than a size the header cannot describe.
    EXPECT_THROW(escape(::operator new(std::size_t{1} << 60)), std::bad_alloc);
    EXPECT_EQ(::operator new(SIZE_MAX, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](std::size_t{1} << 60, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(SIZE_MAX, std::align_val_t{64}, std::nothrow), nullptr);

    // new T[n] whose byte count overflows must throw, not allocate a wrapped-around size.
    volatile std::size_t count = SIZE_MAX / 4;
    EXPECT_THROW(
        {
            auto* values = new std::uint64_t[count];
            escape(values);
            delete[] values;
        },
        std::bad_alloc);
}

int g_handlerCalls = 0;

TEST(MemoryManager, ExhaustedMemoryCallsTheNewHandlerBeforeThrowing)
{
    g_handlerCalls = 0;
    const std::new_handler previous = std::set_new_handler([] {
        ++g_handlerCalls;
        std::set_new_handler(nullptr); // no memory to give back: the next round throws
    });
    EXPECT_THROW(escape(::operator new(std::size_t{1} << 60)), std::bad_alloc);
    EXPECT_EQ(g_handlerCalls, 1);
    g_handlerCalls = 0;
    std::set_new_handler([] { ++g_handlerCalls; });
    EXPECT_THROW(escape(::operator new(SIZE_MAX)), std::bad_alloc); // called once, then given up
    EXPECT_EQ(g_handlerCalls, 1);
    std::set_new_handler(previous);
}

TEST(MemoryManager, EveryBlockIsAtLeastSixteenAligned)
{
    std::vector<void*> blocks;
    for (std::size_t size : {0, 1, 3, 10, 15, 16, 17, 100, 4095, 8170, 8171, 8172, 8180, 8192, 65536, 1000000}) {
        void* block = ::operator new(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
        blocks.push_back(block);
    }
    for (void* block : blocks)
        ::operator delete(block);

    for (std::size_t alignment : {32, 64, 4096}) {
        for (std::size_t size : {1, 100, 8160, 20000}) {
            void* block = ::operator new(size, std::align_val_t{alignment});
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << size << " at " << alignment;
            std::memset(block, 0x42, size); // the whole block is usable
            ::operator delete(block, std::align_val_t{alignment});
        }
    }
    struct alignas(128) Wide {
        std::uint8_t bytes[200];
    };
    auto wide = std::make_unique<Wide[]>(3);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide.get()) % 128, 0u);
}

// Blocks of 8,192 bytes or more in all get a mapping of their own; the header (16 bytes)
// and the back guard (4) count.
TEST(MemoryManager, BlocksFromTheBorderUpGetAMappingOfTheirOwn)
{
    if (!Memory::getSettings().guardWords)
        GTEST_SKIP() << "ALLOCSIGNATURE is off in this environment";
    EXPECT_FALSE(hasOwnMapping(8171));
    EXPECT_TRUE(hasOwnMapping(8172));
    EXPECT_TRUE(hasOwnMapping(3u << 20));

    void* heap = Memory::allocateRaw(8191);
    void* mapped = Memory::allocateRaw(8192);
    EXPECT_TRUE(isMapped(mapped));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mapped) % static_cast<std::uintptr_t>(::getpagesize()), 0u);
    Memory::releaseRaw(heap, 8191);
    Memory::releaseRaw(mapped, 8192);
    EXPECT_FALSE(isMapped(mapped));
}

TEST(MemoryManager, DumpFilePrefixIsThePathCutAtTheLastDotOfTheFileName)
{
    struct Case {
        const char* path;
        const char* prefix;
    };
    const Case cases[] = {
        {"/opt/kelvane/kvtool", "/opt/kelvane/kvtool"},
        {"/opt/kelvane/Kelvane.bin", "/opt/kelvane/Kelvane"},
        {"/opt/kv.tar.gz", "/opt/kv.tar"},
        {"/opt/kelvane-5.0/kvtool", "/opt/kelvane-5.0/kvtool"}, // a dot in a folder does not count
        {"kvtool.x", "kvtool"},
    };
    for (const Case& c : cases) {
        char prefix[64];
        EXPECT_EQ(Memory::dumpFilePrefixOf(c.path, prefix, sizeof prefix), std::strlen(c.prefix)) << c.path;
        EXPECT_STREQ(prefix, c.prefix);
    }
    char tiny[4];
    EXPECT_EQ(Memory::dumpFilePrefixOf("/opt/kvtool", tiny, sizeof tiny), 0u);
}

// ---- In child processes: the settings are read once per process ------------------------

struct ProbeRun {
    bool aborted = false; // ended by a signal
    int exitCode = -1;
    std::string out;
    std::string err;
};

class MemoryManagerChild : public ::testing::Test {
protected:
    static std::string probeDir() { return KV_MEMORY_PROBE_DIR; }

    // Copies the probe program (under the given file name) into a folder of its own,
    // with the named libraries beside it as libvorsamet.so.
    std::string placeProbe(const std::string& name, const std::string& trackerLibrary = {})
    {
        const std::string exe = m_folder / name;
        fs::copy_file(probeDir() + "/memory_probe", exe, fs::copy_options::overwrite_existing);
        if (!trackerLibrary.empty())
            fs::copy_file(probeDir() + "/" + trackerLibrary, m_folder / "libvorsamet.so",
                          fs::copy_options::overwrite_existing);
        return exe;
    }

    // Runs the probe with the settings given as NAME=value; the three variables not given
    // are switched off explicitly, except ALLOCSIGNATURE, which keeps its default.
    static ProbeRun run(const std::string& exe, std::vector<std::string> environment, const std::vector<std::string>& args)
    {
        for (const char* name : {"ALLOCFILL=", "VORSAMET="}) {
            bool given = false;
            for (const std::string& entry : environment)
                given = given || entry.rfind(std::string(name), 0) == 0;
            if (!given)
                environment.push_back(name);
        }
        KvTest::ToolOptions options;
        options.environment = environment;
        options.timeoutSeconds = 60;
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        const KvTest::ToolResult result = KvTest::runToolWith(argv, options);
        ProbeRun probe;
        probe.exitCode = result.exitCode;
        probe.aborted = result.started && !result.timedOut && result.exitCode == -1;
        probe.out = result.out;
        probe.err = result.err;
        return probe;
    }

    KvTest::TempFolder m_folder{"memory-probe"};
};

TEST_F(MemoryManagerChild, GuardWordsCatchWritesPastEitherEnd)
{
    const std::string exe = placeProbe("memory_probe");
    struct Case {
        const char* command;
        std::vector<std::string> environment;
        const char* message; // null: the release passes unnoticed
    };
    const Case cases[] = {
        {"back", {}, "Buffer overflow(back)"},
        {"front", {}, "Buffer overflow(front)"},
        {"front-size", {}, "Buffer overflow(front)"},
        {"back", {"ALLOCSIGNATURE=yes"}, "Buffer overflow(back)"},
        {"back", {"ALLOCFILL=1"}, "Buffer overflow(back)"},
        {"back", {"ALLOCSIGNATURE=no"}, nullptr},
        {"front", {"ALLOCSIGNATURE=0"}, nullptr},
    };
    for (const Case& c : cases) {
        const ProbeRun probe = run(exe, c.environment, {c.command});
        const std::string what = std::string(c.command) + (c.environment.empty() ? "" : " " + c.environment[0]);
        if (c.message) {
            EXPECT_TRUE(probe.aborted) << what << ": " << probe.out;
            EXPECT_NE(probe.err.find(c.message), std::string::npos) << what << ": " << probe.err;
            EXPECT_NE(probe.err.find(" at 0x"), std::string::npos) << what;
        } else {
            EXPECT_EQ(probe.exitCode, 0) << what << ": " << probe.err;
            EXPECT_EQ(probe.out, "survived\n") << what;
        }
    }
}

TEST_F(MemoryManagerChild, SwitchesReadYesTrueOrOneInAnyCase)
{
    const std::string exe = placeProbe("memory_probe");
    struct Case {
        std::vector<std::string> environment;
        const char* settings;
    };
    const Case cases[] = {
        {{}, "guard=1 fill=0 tracker=0\n"},
        {{"ALLOCFILL=YES"}, "guard=1 fill=1 tracker=0\n"},
        {{"ALLOCFILL=tRuE"}, "guard=1 fill=1 tracker=0\n"},
        {{"ALLOCFILL=1"}, "guard=1 fill=1 tracker=0\n"},
        {{"ALLOCFILL=on"}, "guard=1 fill=0 tracker=0\n"},
        {{"ALLOCFILL=11"}, "guard=1 fill=0 tracker=0\n"},
        {{"ALLOCSIGNATURE="}, "guard=0 fill=0 tracker=0\n"},
        {{"ALLOCSIGNATURE=No"}, "guard=0 fill=0 tracker=0\n"},
        {{"ALLOCSIGNATURE=yes"}, "guard=1 fill=0 tracker=0\n"},
        // Asked for, but no library beside the program: nothing changes.
        {{"VORSAMET=1"}, "guard=1 fill=0 tracker=0\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun probe = run(exe, c.environment, {"settings"});
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_EQ(probe.out, c.settings) << (c.environment.empty() ? "defaults" : c.environment[0]);
    }
}

TEST_F(MemoryManagerChild, FillMarksNewAndReleasedBlocks)
{
    const std::string exe = placeProbe("memory_probe", "libvorsamet.so");
    const ProbeRun filled = run(exe, {"ALLOCFILL=true", "VORSAMET=1"}, {"fill"});
    EXPECT_EQ(filled.exitCode, 0) << filled.err;
    EXPECT_EQ(filled.out, "cc=16\nreleased=0xdd\n");
    // Without fill the tracker sees what the program last wrote.
    const ProbeRun plain = run(exe, {"VORSAMET=1"}, {"fill"});
    EXPECT_NE(plain.out.find("released=0x11\n"), std::string::npos) << plain.out;
}

TEST_F(MemoryManagerChild, BorderBetweenHeapAndMappingsMovesWithTheGuardWords)
{
    const std::string exe = placeProbe("memory_probe");
    const ProbeRun guarded = run(exe, {}, {"border", "8171", "8172", "8175", "8176"});
    EXPECT_EQ(guarded.out, "8171:heap\n8172:mapping\n8175:mapping\n8176:mapping\n");
    const ProbeRun bare = run(exe, {"ALLOCSIGNATURE=no"}, {"border", "8171", "8172", "8175", "8176"});
    EXPECT_EQ(bare.out, "8171:heap\n8172:heap\n8175:heap\n8176:mapping\n");
    const ProbeRun filled = run(exe, {"ALLOCFILL=1"}, {"border", "8171", "8172", "1000000"});
    EXPECT_EQ(filled.out, "8171:heap\n8172:mapping\n1000000:mapping\n");
}

TEST_F(MemoryManagerChild, TrackerBesideTheProgramCountsEveryAllocationAndWritesItsReport)
{
    // The prefix is the program's path cut at the last "." of its file name.
    const std::string exe = placeProbe("probe.run", "libvorsamet.so");
    const ProbeRun settings = run(exe, {"VORSAMET=TRUE"}, {"settings"});
    EXPECT_EQ(settings.out, "guard=1 fill=0 tracker=1\n");
    const ProbeRun counted = run(exe, {"VORSAMET=yes"}, {"count"});
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    EXPECT_EQ(counted.out, "allocations=1000 releases=1000\n");

    // A tracker that allocates through operator new inside its reports sees only the
    // program's own blocks, and nothing recurses.
    const ProbeRun allocating = run(exe, {"VORSAMET=1", "KV_TRACKER_ALLOCATES=1"}, {"count"});
    EXPECT_EQ(allocating.exitCode, 0) << allocating.err;
    EXPECT_EQ(allocating.out, "allocations=1000 releases=1000\n");

    const std::string report = m_folder / "probe.vorsamet.txt";
    ASSERT_TRUE(fs::exists(report)) << "no report at " << report;
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("prefix " + (m_folder / "probe") + "\n"), std::string::npos) << text.str();
    unsigned long long allocations = 0;
    unsigned long long releases = 0;
    const auto at = text.str().find("allocations ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::sscanf(text.str().c_str() + at, "allocations %llu\nreleases %llu", &allocations, &releases), 2);
    EXPECT_GE(allocations, 1000u);
    EXPECT_GE(releases, 1000u);
}

TEST_F(MemoryManagerChild, TrackerIsTakenOnlyWholeAndOnlyFromTheProgramsFolder)
{
    // Three entry points of four: refused.
    const std::string incomplete = placeProbe("memory_probe", "libvorsamet_incomplete.so");
    EXPECT_EQ(run(incomplete, {"VORSAMET=1"}, {"settings"}).out, "guard=1 fill=0 tracker=0\n");

    // A complete tracker on the library search path but not beside the program: ignored.
    KvTest::TempFolder bare("memory-probe-bare");
    const std::string exe = bare / "memory_probe";
    fs::copy_file(probeDir() + "/memory_probe", exe);
    const ProbeRun planted = run(exe, {"VORSAMET=1", "LD_LIBRARY_PATH=" + probeDir()}, {"settings"});
    EXPECT_EQ(planted.out, "guard=1 fill=0 tracker=0\n");
    EXPECT_FALSE(fs::exists(bare / "memory_probe.vorsamet.txt"));
}

} // namespace

#endif // KV_OWN_ALLOCATOR
