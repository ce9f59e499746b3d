/*
 * Checks that a lock keyed on a device's path lets one updater at a time reach that device. The
 * first tests use DeviceLock alone, on temporary files that stand in for device nodes: two holders
 * in one process, lock file names, a killed child process, and a lock folder that is really a
 * link. BusyDeviceTest then puts the simulated device at such a path and lets a second lock play
 * the other updater, first against the engine and then against the whole window. In both, the
 * refused attempt must write nothing, and a new attempt must succeed once the other lock is
 * released.
 */
#include "EngineFixture.h"
#include "device/DeviceLock.h"
#include "ui/MainComponent.h"

#if ! JUCE_WINDOWS
 #include <csignal>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

namespace
{
    // A file stands for the device node: a path that names no file needs no lock.
    struct NodeFile
    {
        juce::TemporaryFile file { ".node" };
        juce::String path;

        NodeFile()
        {
            // TemporaryFile picks an unused name and deletes the file at the end, but does not
            // create it; without this line the path would name no file and nothing would be
            // locked.
            file.getFile().create();
            path = file.getFile().getFullPathName();
        }
    };
} // namespace

TEST (DeviceLock, OneHolderAtATime)
{
    NodeFile node;
    DeviceLock first, second;

    ASSERT_TRUE (first.acquire (node.path));
    EXPECT_FALSE (second.acquire (node.path)); // flock is per open file: this process too
    first.release();
    EXPECT_TRUE (second.acquire (node.path));
    EXPECT_FALSE (first.acquire (node.path));

    // Another device, and a device no other process can reach, are never held.
    NodeFile other;
    EXPECT_TRUE (first.acquire (other.path));
    // Both take the same path and both succeed, since it names no file.
    DeviceLock a, b;
    EXPECT_TRUE (a.acquire ("devicesim:zel-bootloader/0"));
    EXPECT_TRUE (b.acquire ("devicesim:zel-bootloader/0"));
}

TEST (DeviceLock, LockFileNamesStayInTheFolder)
{
    // 405 characters, so the name has to be shortened to stay within 200. The last two paths
    // differ in their final character alone, which a plain cut would lose.
    const auto longPath = "/dev/" + juce::String::repeatedString ("x/", 200);
    const juce::String paths[] = { "/dev/hidraw0", "../../etc/passwd", "/dev/hidraw0/../..", "a\\b:c",
                                   juce::String::fromUTF8 ("\xc3\xa4\n*"), longPath, longPath + "y" };

    for (const auto& path : paths)
    {
        const auto name = DeviceLock::lockFileNameFor (path);
        const auto stem = name.fromFirstOccurrenceOf ("zel-", false, false).upToLastOccurrenceOf (".lock", false, false);

        EXPECT_TRUE (name.startsWith ("zel-") && name.endsWith (".lock")) << name;
        // Neither a slash nor a dot is allowed here, so no path can lead out of the lock folder.
        EXPECT_TRUE (stem.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_%~")) << name;
        EXPECT_LE (name.length(), 200) << name;
    }

    EXPECT_EQ (DeviceLock::lockFileNameFor ("/dev/hidraw0"), "zel-%2Fdev%2Fhidraw0.lock");
    EXPECT_NE (DeviceLock::lockFileNameFor ("/dev/hidraw1"), DeviceLock::lockFileNameFor ("/dev/hidraw0"));
    EXPECT_NE (DeviceLock::lockFileNameFor (longPath), DeviceLock::lockFileNameFor (longPath + "y"));
}

#if ! JUCE_WINDOWS
// The lock goes with its holder: a process killed while holding it blocks nobody.
TEST (DeviceLock, AKilledHolderBlocksNobody)
{
    NodeFile node;
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    // The child stays in this branch until it is killed: it never returns into the test runner,
    // and no destructor runs that could release the lock or delete the node file.
    if (child == 0)
    {
        DeviceLock held;
        const char taken = held.acquire (node.path) ? 'y' : 'n';
        (void) ! ::write (pipeEnds[1], &taken, 1);

        for (;;)
            ::pause();
    }

    ::close (pipeEnds[1]);
    char taken = 0;
    // Blocks until the child has tried the lock, so the checks below cannot run too early. With
    // the parent's write end closed, a child that dies first gives 0 bytes and a failure, not a
    // hang.
    ASSERT_EQ (::read (pipeEnds[0], &taken, 1), 1);
    ::close (pipeEnds[0]);
    EXPECT_EQ (taken, 'y');

    DeviceLock mine;
    EXPECT_FALSE (mine.acquire (node.path));

    ::kill (child, SIGKILL);
    int status = 0;
    // The child's open files are closed once it has been reaped, so the next acquire does not race
    // with its death.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFSIGNALED (status));

    EXPECT_TRUE (mine.acquire (node.path));
}

// A lock folder that is not this user's alone is not used; the device node is still locked.
TEST (DeviceLock, AForeignLockFolderIsNotUsed)
{
    struct Folder
    {
        // Only a name so far; creating the folder below it creates this one too.
        juce::File file = juce::File::createTempFile ("runtime");
        ~Folder() { file.deleteRecursively(); }
    } runtime;

    const auto elsewhere = runtime.file.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // The folder name the lock would use is now a link to a directory elsewhere.
    ASSERT_TRUE (elsewhere.createSymbolicLink (runtime.file.getChildFile ("qh-zel-updater"), false));

    const auto* saved = std::getenv ("XDG_RUNTIME_DIR");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv ("XDG_RUNTIME_DIR", runtime.file.getFullPathName().toRawUTF8(), 1);

    const auto folder = DeviceLock::getLockFolder();
    NodeFile node;
    DeviceLock first, second;
    const auto firstTaken = first.acquire (node.path);
    const auto secondTaken = second.acquire (node.path);

    // A variable that was not set is removed again, not left behind as an empty one.
    saved != nullptr ? ::setenv ("XDG_RUNTIME_DIR", previous.c_str(), 1) : ::unsetenv ("XDG_RUNTIME_DIR");

    EXPECT_EQ (folder, juce::File());
    EXPECT_TRUE (firstTaken);
    EXPECT_FALSE (secondTaken);
    // Nothing was created through the link.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
#endif

namespace
{
    /** The stand-in's device at a path that names a file, as a device node does. */
    class BusyDeviceTest : public EngineTest
    {
    protected:
        void SetUp() override
        {
            EngineTest::SetUp();
            auto entry = zel::devicesim::SimDevice::bootloader (0);
            // The usual simulated path names no file and so would need no lock; this one does.
            entry.path = node.path.toStdString();
            sim.configure ({ .devices = { entry }, .latencyUs = 0 });
        }

        NodeFile node;
        // Declared after node, so it is destroyed first and lets go before the file is deleted.
        DeviceLock otherUpdater;
    };
} // namespace

TEST_F (BusyDeviceTest, TheSecondUpdaterOpensAndWritesNothing)
{
    ASSERT_TRUE (otherUpdater.acquire (node.path));

    start (":020000040000FA\n:0400000001020304F2\n:00000001FF\n");
    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 2000));

    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::busy);
    // Failed is the sole phase reported: the attempt ends before any other phase begins.
    EXPECT_EQ (owner.phases, std::vector<AttemptPhase> { AttemptPhase::failed });
    EXPECT_TRUE (owner.statuses.isEmpty()) << owner.statuses.joinIntoString ("|");
    EXPECT_EQ (sim.counts().writes, 0u);
    EXPECT_EQ (sim.log().count (zel::devicesim::ApiCallKind::open), 0);

    // Once the other has finished, the same device updates; the engine's lock goes with its close.
    otherUpdater.release();
    start (":020000040000FA\n:0400000001020304F2\n:00000001FF\n");
    ASSERT_TRUE (runUntil ([this] { return owner.ended(); }, 5000));
    EXPECT_EQ (owner.lastOutcome(), AttemptOutcome::Kind::succeeded);
    EXPECT_TRUE (flashHoldsImage (imageText));
    EXPECT_TRUE (otherUpdater.acquire (node.path));
}

TEST_F (BusyDeviceTest, TheWindowSaysItAndOffersRetry)
{
    ASSERT_TRUE (otherUpdater.acquire (node.path));
    // The window makes its own engine and start() is not called, so runUntil counts real time
    // here.
    MainComponent main;

    main.setStep (7);
    ASSERT_TRUE (runUntil ([&main] { return main.getStep() != 7; }, 2000));

    EXPECT_EQ (main.getStep(), 8);
    EXPECT_EQ (main.getMainButton().getButtonText(), "RETRY");
    EXPECT_TRUE (main.getStatusText().contains ("another updater is writing to this ZEL")) << main.getStatusText();
    EXPECT_EQ (sim.counts().writes, 0u);

    otherUpdater.release();
    main.buttonClicked (&main.getMainButton());
    // The condition is looked at before any waiting, so the click itself must have put the window
    // back to step 7; still at 8, the wait would end at once and the next check would fail.
    ASSERT_TRUE (runUntil ([&main] { return main.getStep() != 7; }, 20000));
    EXPECT_EQ (main.getStep(), 5);
}
