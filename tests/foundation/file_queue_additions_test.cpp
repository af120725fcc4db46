// Files, queues and process: unique temporary files, forced moves, array
// queues and serial operation queues.
#include "foundation/FileAndQueueAdditions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/storage/AppFolders.h"
#include "support/TempDir.h"

namespace file_queue_additions_test {

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Points the app folders at a test directory for one scope. The destructor sets an empty path, not
// the root that was there before, so these scopes must not be nested.
class ScopedAppRoot {
public:
    explicit ScopedAppRoot(const fs::path& root) { platform::AppFolders::setRoot(root); }
    ~ScopedAppRoot() { platform::AppFolders::setRoot({}); }
};

// A file that cannot be opened reads as an empty string, so the callers compare against text that
// is not empty.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(TemporaryFileTest, CreatesDistinctEmptyPrivateFiles) {
    cstest::TempDir dir;
    // Declared after the directory, so it is destroyed first and the root is reset before the
    // directory object goes away.
    ScopedAppRoot root(dir.path());
    // Both calls use the same prefix and extension, so only the five generated characters can keep
    // the names apart.
    const auto a = wdx_fileURLToTemporaryFileWithNamePrefix("log", std::string_view("txt"));
    const auto b = wdx_fileURLToTemporaryFileWithNamePrefix("log", std::string_view("txt"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& path : {*a, *b}) {
        EXPECT_EQ(path.parent_path(), platform::AppFolders::temporary());
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("log-[A-Za-z0-9]{5}\\.txt"))) << path;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask keeps just the permission bits: the owner may read and write, and nobody else
        // has access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Without an extension the dot is dropped as well.
    const auto bare = wdx_fileURLToTemporaryFileWithNamePrefix("log", std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(std::regex_match(bare->filename().string(), std::regex("log-[A-Za-z0-9]{5}"))) << *bare;

    // Names that would leave the folder are refused.
    platform::ScopedAssertionRecorder recorder;
    // The path parts are refused in the prefix and in the extension alike. Each refusal gives no
    // path and raises one assertion, hence the two equal descriptions below.
    EXPECT_FALSE(wdx_fileURLToTemporaryFileWithNamePrefix("../escape", std::string_view("txt")));
    EXPECT_FALSE(wdx_fileURLToTemporaryFileWithNamePrefix("log", std::string_view("x/../../y")));
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>(2, "Could not create temporary file"));
}

TEST(ForceMoveTest, ReplacesWhateverIsAtTheDestination) {
    cstest::TempDir dir;
    std::ofstream(dir / "source") << "new";
    std::ofstream(dir / "file") << "old";
    ASSERT_TRUE(wdx_forceMoveItemAtPath(dir / "source", dir / "file"));
    EXPECT_EQ(contents(dir / "file"), "new");
    EXPECT_FALSE(fs::exists(dir / "source"));

    // A plain rename cannot put a file over a directory, so this folder, which is not empty, has
    // to be cleared away with its contents first.
    fs::create_directories(dir / "folder" / "inner");
    ASSERT_TRUE(wdx_forceMoveItemAtPath(dir / "file", dir / "folder"));
    EXPECT_EQ(contents(dir / "folder"), "new");

    // "folder" is by now the regular file left by the previous move.
    ASSERT_TRUE(wdx_forceMoveItemAtPath(dir / "folder", dir / "fresh"));  // nothing there before
    platform::ErrorPtr error;
    // A source that does not exist is reported through the error pointer instead of being taken
    // for a finished move.
    EXPECT_FALSE(wdx_forceMoveItemAtPath(dir / "missing", dir / "fresh", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::AppFolders::FileNoSuchFile);
}

TEST(ArrayQueueTest, DequeuesInEnqueueOrderAndReportsMisuse) {
    platform::Array queue;
    wdx_enqueueObject(queue, Value(1));
    wdx_enqueueObject(queue, Value("two"));
    // The same two functions also serve a vector of shared pointers, where a null pointer plays
    // the part of nil.
    std::vector<std::shared_ptr<int>> typed;
    wdx_enqueueObject(typed, std::make_shared<int>(3));

    platform::ScopedAssertionRecorder recorder;
    // A nil object is refused with an assertion and the queue keeps its length.
    wdx_enqueueObject(queue, Value());
    wdx_enqueueObject(typed, std::shared_ptr<int>());
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(typed.size(), 1u);
    EXPECT_EQ(wdx_dequeueObject(queue), Value(1));
    EXPECT_EQ(wdx_dequeueObject(queue), Value("two"));
    // Taking from an emptied queue gives nil, or a null pointer for the typed queue, and raises an
    // assertion each time.
    EXPECT_TRUE(wdx_dequeueObject(queue).isNil());
    EXPECT_EQ(*wdx_dequeueObject(typed), 3);
    EXPECT_FALSE(wdx_dequeueObject(typed));
    // Four misuses in call order: two nil enqueues, then one dequeue from each empty queue.
    EXPECT_EQ(recorder.descriptions(),
              (std::vector<std::string>{"Invalid parameter not satisfying: object",
                                        "Invalid parameter not satisfying: object",
                                        "Invalid parameter not satisfying: [self wdx_isNonEmpty]",
                                        "Invalid parameter not satisfying: [self wdx_isNonEmpty]"}));
}

TEST(QueueAndProcessTest, SerialQueuesFoldersAndTestRunner) {
    auto serial = wdx_serialOperationQueue();
    EXPECT_TRUE(wdx_isSerial(*serial));
    // Neither a new queue with its default limit nor one limited to 2 counts as serial.
    auto concurrent = platform::OperationQueue::create();
    EXPECT_FALSE(wdx_isSerial(*concurrent));
    concurrent->setMaxConcurrentOperationCount(2);
    EXPECT_FALSE(wdx_isSerial(*concurrent));

    cstest::TempDir dir;
    ScopedAppRoot root(dir.path());
    // Caches sits below Library while Documents lies directly under the root.
    EXPECT_EQ(wdx_userURLForDirectory(WDXSearchPathDirectory::Caches), dir.path() / "Library" / "Caches");
    EXPECT_EQ(wdx_userURLForDirectory(WDXSearchPathDirectory::Documents), dir.path() / "Documents");

    ::setenv("CS_RUNNING_TESTS", "1", 1);
    // The environment belongs to the whole process, so the variable is removed again right after
    // this check.
    EXPECT_TRUE(wdx_isRunningTests());
    ::unsetenv("CS_RUNNING_TESTS");
}

}  // namespace file_queue_additions_test
