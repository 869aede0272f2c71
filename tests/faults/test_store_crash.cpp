// The task store under SIGKILL: a child process writes all four kinds of
// record (puts, updates of the same key, deletes, compactions) and tells us
// on a pipe each write it has seen succeed; we kill it at random moments, open
// the same folder again each time and require every acknowledged write to be
// there, unchanged, with nothing else but the one write that was in flight.

#include "model/cloud_backup_task.h"
#include "model/cloud_repository.h"
#include "model/cloud_restore_task.h"
#include "model/cloud_task.h"
#include "store/box.h"
#include "store/task_store_manager.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs one gtest case in two roles: the parent starts its own binary again with two environment
// variables set, and that child fills the store until SIGKILL ends it. Reports travel one way over
// a pipe as text lines, and the parent folds them into a Reports object that outlives each child.
// After a kill the order matters: reap the child, drain the pipe, then open the folder and compare
// it with the acknowledged digests. What was found on disk becomes the expectation for the next
// child, which goes on in the same folder.
extern char** environ;

namespace {

// Being set and non-empty is what turns the test body into the writer, so the parent must run
// without it.
constexpr const char* kDirVar = "KESTRUNE_STORE_CRASH_DIR";
constexpr const char* kChildSeedVar = "KESTRUNE_STORE_CRASH_CHILD_SEED";
constexpr const char* kSeedVar = "KESTRUNE_CRASH_SEED";
// Must match the suite and test name in the TEST below, because the child is started with it as
// its gtest filter; after a rename on one side no writer would run.
constexpr const char* kTestName = "StoreCrash.KilledAtRandomKeepsEveryAcknowledgedWrite";
// The child writes its reports here (the parent's pipe).
constexpr int kReportFd = 3;
// Both minimums must be reached: 200 kills done in 10 s still leave the loop running to 30 s.
constexpr int kMinKills = 200;
constexpr auto kMinRun = std::chrono::seconds(30);

// The digest is taken over the dumped text, so parent and child agree only if a record read back
// from disk dumps to the same bytes as the one put. Hex output holds no space or newline, which
// the report format relies on.
QByteArray digestOf(const Json& value) {
    return QCryptographicHash::hash(QByteArray::fromStdString(value.dump()),
                                    QCryptographicHash::Sha1)
        .toHex();
}

// ---- the child: writes until it is killed ----

void report(const QByteArray& line) {
    // One write per line: the parent sees a line whole or not at all (a
    // line cut by the kill has no newline and is not taken as a report).
    QByteArray out = line + '\n';
    const char* p = out.constData();
    size_t left = static_cast<size_t>(out.size());
    // A write may be interrupted or take just part of the line, so the loop goes on from where it
    // stopped. If the pipe cannot be written any more, the child leaves with code 3, since
    // unreported writes would be of no use.
    while (left > 0) {
        const ssize_t n = ::write(kReportFd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3);
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Newlines in the reason become spaces, as the parent would take the rest of a split message for a
// report of its own.
[[noreturn]] void childFails(const QString& why) {
    report("E " + why.toUtf8().replace('\n', ' '));
    _exit(1);
}

// Makes random records from one generator. The sequence of draws decides all that follows, so
// adding, removing or reordering a draw changes what a given seed produces.
struct Writer {
    std::mt19937_64 rng;

    // Both ends are included, and lo must not be above hi.
    int64_t between(int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    }
    double real() { return std::uniform_real_distribution<double>(0.0, 1.0e6)(rng); }
    bool chance(int percent) { return between(0, 99) < percent; }

    // The length runs from 0 to maxLength, so empty strings occur too. The alphabet mixes in
    // accented and CJK characters to exercise multi-byte UTF-8; each of them is a single QChar, so
    // picking by index cannot split one.
    QString text(int maxLength) {
        static const QString alphabet =
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
                           "-_./*+éüß日本語照片");
        const int n = static_cast<int>(between(0, maxLength));
        QString out;
        out.reserve(n);
        for (int i = 0; i < n; ++i)
            out += alphabet.at(static_cast<int>(between(0, alphabet.size() - 1)));
        return out;
    }
    // Two zero-padded hex numbers, so 42 and 255 give "0000002a-000000ff". The key must stay free
    // of spaces, because it is the middle field of a report that is split at spaces.
    QString id() {
        return QStringLiteral("%1-%2")
            .arg(between(0, 0xffffffffLL), 8, 16, QLatin1Char('0'))
            .arg(between(0, 0xffffffffLL), 8, 16, QLatin1Char('0'));
    }
    // Mostly a few entries; now and then a long list, so that some frames
    // are tens or hundreds of kilobytes and a kill can cut one in the middle.
    QStringList list() {
        const int r = static_cast<int>(between(0, 999));
        // Out of 1000 draws, about 700 give 0 to 3 entries, 250 give 10 to 60, 45 give 400 to 1500
        // and 5 give 5000 to 15000.
        const int n = r < 700   ? int(between(0, 3))
                      : r < 950 ? int(between(10, 60))
                      : r < 995 ? int(between(400, 1500))
                                : int(between(5000, 15000));
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("/data/") + text(40);
        return out;
    }
    ResticProgress progress() {
        ResticProgress p;
        p.messageType = chance(50) ? QStringLiteral("status") : QStringLiteral("summary");
        // real() stays below 1.0e6, so this is a fraction from 0 to 1: a draw of 250000 gives
        // 0.25.
        p.percentDone = real() / 1.0e6;
        p.totalFiles = double(between(0, 1 << 20));
        p.filesDone = double(between(0, 1 << 20));
        p.totalBytes = double(between(0, 1LL << 40));
        p.bytesDone = real();
        // At most three entries are kept, though a full list is drawn first.
        p.currentFiles = list().mid(0, 3);
        return p;
    }
    Repository repository(const QString& uid) {
        Repository r;
        r.uid = uid;
        r.path = QStringLiteral("rclone:remote:") + text(60);
        r.name = text(20);
        r.remote = chance(50) ? QStringLiteral("local") : QStringLiteral("webdav");
        r.createTime =
            QStringLiteral("2024-03-05 08:%1").arg(between(0, 59), 2, 10, QLatin1Char('0'));
        return r;
    }

    // The box number is an index into kBoxNames, and each case must build the kind that box holds,
    // or verify would find records that do not read back. The key is also stored inside the
    // record, in the place that kind keeps its own id.
    Json record(int box, const QString& key) {
        switch (box) {
        case 0: {
            Stats s;
            s.bytes = between(0, 1LL << 40);
            s.totalBytes = between(0, 1LL << 40);
            s.transfers = between(0, 1000);
            s.elapsedTime = real();
            s.errors = between(0, 3);
            if (chance(50))
                s.eta = between(0, 100000);
            CloudTask t(key, text(80), text(80), between(0, 2), between(0, 2), list(), s);
            if (chance(50)) {
                t.exitCode = int(between(-256, 255));
                t.lastError = text(120);
            }
            return t.toJson();
        }
        case 1:
            return repository(key).toJson();
        case 2: {
            CloudBackup b(key, text(19), list(), QString(), repository(id()), progress(),
                          between(0, 2));
            if (chance(30)) {
                b.exitCode = int(between(0, 12));
                b.lastError = text(80);
            }
            return b.toJson();
        }
        default:
            return CloudRetore(text(19), list(), text(19), QStringLiteral("/restore/") + text(30),
                               key, id().left(8), progress(), between(0, 2))
                .toJson();
        }
    }
};

// Goes on until a signal or a failure ends the process. "R" is sent once the store is open; after
// that each write is announced with "I" before it starts and confirmed with "A" after it
// succeeded, so a kill leaves at most one write whose outcome the parent cannot know.
[[noreturn]] void writeUntilKilled(const QString& dir, uint64_t seed) {
    TaskStoreManager& store = TaskStoreManager::instance();
    if (const Result<void> opened = store.init(dir); !opened)
        childFails(QStringLiteral("open: ") + opened.error());
    report("R");
    Writer w{std::mt19937_64(seed)};
    for (;;) {
        const int b = static_cast<int>(w.between(0, 3));
        Box* box = store.boxNamed(QString::fromLatin1(TaskStoreManager::kBoxNames[b]));
        // About 2 rounds in 100 compact the box outright, besides any compaction that a write sets
        // off.
        if (w.chance(2)) {
            if (const Result<void> compacted = box->compact(); !compacted)
                childFails(QStringLiteral("compact: ") + compacted.error());
            report("C " + QByteArray::number(b));
            continue;
        }
        const size_t live = box->size();
        const int r = static_cast<int>(w.between(0, 99));
        // Picks a random present key by walking the entries. It may be called only when live is
        // above 0, since an empty box would give the range 0 to -1; both conditions that lead here
        // check that first.
        auto existing = [&] {
            auto it = box->entries().begin();
            std::advance(it, w.between(0, static_cast<int64_t>(live) - 1));
            return it->first.toText();
        };
        // The odds keep a box from growing without end. Below 48 records 15 in 100 rounds delete,
        // 60 update and 25 insert, so it grows; from 48 on 50 delete, 25 update and 25 insert, so
        // it shrinks again. For r = 40, a box of 10 records gets an update and a box of 48 a
        // delete. An empty box always gets an insert.
        const bool erase = live > 0 && (r < 15 || (live >= 48 && r < 50));
        const QString key = erase || (live > 0 && r < 75) ? existing() : w.id();
        // Taken before the write so that a drop to zero afterwards can be noticed.
        const size_t staleBefore = box->staleCount();
        const QByteArray where = QByteArray::number(b) + ' ' + key.toUtf8() + ' ';
        Result<void> written = Result<void>::success();
        if (erase) {
            // Announced before the store is touched: if the kill comes during the removal, the
            // parent already knows that this key may be either present or gone.
            report("I " + where + '-');
            written = box->remove(key);
            if (written)
                report("A " + where + '-');
        } else {
            // The value is built and digested once, before the write, so that both reports carry
            // the same digest.
            const Json value = w.record(b, key);
            const QByteArray digest = digestOf(value);
            report("I " + where + digest);
            written = box->put(key, value);
            if (written)
                report("A " + where + digest);
        }
        if (!written)
            childFails(QStringLiteral("write: ") + written.error());
        // Stale entries were there before and none are left after, which is taken as the write
        // having compacted the box. Reported like an explicit compaction, so the parent can count
        // both.
        if (staleBefore > 0 && box->staleCount() == 0)
            report("C " + QByteArray::number(b));
    }
}

// ---- the parent ----

struct Write {
    int box = -1;
    QString key;
    QByteArray digest; // "-" for a delete
};

// What the child has told us so far.
struct Reports {
    // Indexed by box number and carried from one child to the next; a delete removes the key, so a
    // missing key means the record should be absent.
    std::array<std::map<QString, QByteArray>, 4> acknowledged; // key -> digest
    std::optional<Write> inFlight;                             // announced, not acknowledged
    QByteArray pending;                                        // an unfinished line
    // Set by the child's "R"; the parent clears it for each new child.
    bool ready = false;
    int compactions = 0;
    size_t writes = 0;
    QString failure;

    // A read can end anywhere, so complete lines are handled and the rest waits for more data. "A
    // 1 k d\nI 2" yields one report and leaves "I 2" pending.
    void take(const char* data, size_t size) {
        pending.append(data, static_cast<qsizetype>(size));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            line(pending.left(end));
            pending.remove(0, end + 1);
        }
    }

    static std::optional<Write> parse(const QByteArray& rest) {
        const QList<QByteArray> parts = rest.split(' ');
        // Needs exactly box, key and digest: "0 0000002a-000000ff -" is a delete in box 0.
        if (parts.size() != 3)
            return std::nullopt;
        Write w{parts[0].toInt(), QString::fromUtf8(parts[1]), parts[2]};
        if (w.box < 0 || w.box > 3)
            return std::nullopt;
        return w;
    }

    void line(const QByteArray& l) {
        if (l.isEmpty())
            return fail("empty report line");
        const char kind = l[0];
        // Skips the kind letter and the space after it; for a bare "R" this is simply empty.
        const QByteArray rest = l.mid(2);
        switch (kind) {
        case 'R':
            ready = true;
            return;
        case 'C':
            ++compactions;
            return;
        case 'E':
            return fail(QStringLiteral("the child failed: ") + QString::fromUtf8(rest));
        case 'I': {
            // The child writes one record at a time, so a second announcement here means reports
            // were lost or mixed up. It also means the in-flight write of a killed child must be
            // cleared before the next child reports, which verify does.
            if (inFlight)
                return fail(QStringLiteral("a new write before the last was acknowledged"));
            inFlight = parse(rest);
            if (!inFlight)
                return fail(QStringLiteral("unreadable report: ") + QString::fromUtf8(l));
            return;
        }
        case 'A': {
            const std::optional<Write> w = parse(rest);
            // Box, key and digest must all equal the announced ones; otherwise the acknowledged
            // state would no longer describe what the child did.
            if (!w || !inFlight || w->box != inFlight->box || w->key != inFlight->key ||
                w->digest != inFlight->digest)
                return fail(QStringLiteral("an acknowledgement of no announced write: ") +
                            QString::fromUtf8(l));
            if (w->digest == "-")
                acknowledged[w->box].erase(w->key);
            else
                acknowledged[w->box][w->key] = w->digest;
            inFlight.reset();
            ++writes;
            return;
        }
        default:
            return fail(QStringLiteral("unknown report: ") + QString::fromUtf8(l));
        }
    }
    void fail(const QString& why) {
        // Keeps the first failure, as later ones often just follow from it.
        if (failure.isEmpty())
            failure = why;
    }
};

struct Child {
    pid_t pid = -1;
    int reports = -1;
};

// Starts this same binary as a writer and returns its pid with the read end of the pipe, which the
// caller must close. The parent gives up its copy of the write end, so that the pipe ends when the
// child dies. A pid of -1 means that the pipe or the fork failed.
Child spawn(const QByteArray& self, const QByteArray& dir, uint64_t seed) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls until exec.
    const QByteArray filter = QByteArray("--gtest_filter=") + kTestName;
    std::vector<QByteArray> envStrings = {QByteArray(kDirVar) + '=' + dir,
                                          QByteArray(kChildSeedVar) + '=' +
                                              QByteArray::number(qulonglong(seed))};
    // Holds bare pointers into environ and envStrings, so both must stay unchanged until the exec.
    // Inherited values of the two variables are left out, so the child sees just the ones set
    // here.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, kDirVar, std::strlen(kDirVar)) != 0 &&
            std::strncmp(*e, kChildSeedVar, std::strlen(kChildSeedVar)) != 0)
            env.push_back(*e);
    for (QByteArray& s : envStrings)
        env.push_back(s.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.constData()), const_cast<char*>(filter.constData()),
                    nullptr};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    // The death signal is kept across exec, so a writer does not outlive a parent that crashes.
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // dup2 onto the same number does nothing and would leave close-on-exec set, so in that
        // case the flag is cleared by hand. Otherwise the copy made by dup2 comes without the
        // flag.
        if (fds[1] == kReportFd)
            ::fcntl(kReportFd, F_SETFD, 0);
        else
            ::dup2(fds[1], kReportFd);
        // The child's own console lines and gtest's are of no interest.
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execve(argv[0], argv, env.data());
        // Reached only when exec fails; _exit avoids running the exit handlers and flushing the
        // buffers copied from the parent.
        _exit(127);
    }
    ::close(fds[1]);
    ::close(devNull);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return {pid, fds[0]};
}

// Reads what the child has written until the deadline (or until it is ready,
// when asked to stop there), or until the pipe ends.
void readReports(int fd, Reports& reports, std::chrono::steady_clock::time_point until,
                 bool stopWhenReady) {
    char buffer[65536];
    for (;;) {
        // Tested before each wait, but one read may already have brought in reports that follow
        // the "R"; those are taken as well.
        if (stopWhenReady && reports.ready)
            return;
        // Cut to whole milliseconds: 2.9 ms left waits 2 ms, and less than 1 ms left polls once
        // without waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return;
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return; // the child is gone
        reports.take(buffer, static_cast<size_t>(got));
    }
}

// Takes what the dead child left in the pipe, where an acknowledgement may still sit unread;
// without it a finished write would pass for one in flight. Reads block here until the pipe ends,
// so call it after the child has been reaped.
void drain(int fd, Reports& reports) {
    ::fcntl(fd, F_SETFL, 0);
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        reports.take(buffer, static_cast<size_t>(got));
    }
}

// Expects a decimal number; when the variable is unset or does not parse, the clock supplies the
// seed.
uint64_t chooseSeed() {
    bool ok = false;
    const uint64_t given = qEnvironmentVariable(kSeedVar).toULongLong(&ok);
    if (ok)
        return given;
    return static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

QString describe(const std::optional<QByteArray>& digest) {
    return digest ? QString::fromLatin1(*digest) : QStringLiteral("(absent)");
}

// Opens the folder as start-up does and compares it with what was
// acknowledged. Afterwards the acknowledged state is what is stored (the
// write in flight may have landed), so the next child starts from it.
struct Check {
    size_t records = 0;
    QStringList faults;
};

Check verify(const QString& dir, Reports& reports) {
    Check out;
    TaskStoreManager& store = TaskStoreManager::instance();
    if (const Result<void> opened = store.init(dir); !opened) {
        out.faults << QStringLiteral("the store does not open: ") + opened.error();
        store.close();
        return out;
    }
    for (int b = 0; b < 4; ++b) {
        const QString boxName = QString::fromLatin1(TaskStoreManager::kBoxNames[b]);
        const Box* box = store.boxNamed(boxName);
        std::map<QString, QByteArray> stored;
        for (const auto& [key, entry] : box->entries())
            stored[key.toText()] = digestOf(entry.value);

        std::map<QString, QByteArray>& expected = reports.acknowledged[b];
        // The union of both sides without duplicates: all stored keys, then the expected ones that
        // are not stored. This catches lost records as well as unexpected ones.
        std::vector<QString> keys;
        for (const auto& [k, v] : stored)
            keys.push_back(k);
        for (const auto& [k, v] : expected)
            if (!stored.count(k))
                keys.push_back(k);
        for (const QString& key : keys) {
            std::optional<QByteArray> have, want;
            if (auto it = stored.find(key); it != stored.end())
                have = it->second;
            if (auto it = expected.find(key); it != expected.end())
                want = it->second;
            ++out.records;
            if (have == want)
                continue;
            // The write in flight may have landed or not, but nothing in between. With d1
            // acknowledged and an update to d2 in flight, d1 and d2 both pass, while d3 or a
            // missing record is a fault. For a delete in flight, d1 and absence pass.
            const Write* flight = reports.inFlight ? &*reports.inFlight : nullptr;
            if (flight && flight->box == b && flight->key == key) {
                const std::optional<QByteArray> landed =
                    flight->digest == "-" ? std::nullopt
                                          : std::optional<QByteArray>(flight->digest);
                if (have == landed)
                    continue;
            }
            out.faults << QStringLiteral("%1 / %2: stored %3, acknowledged %4")
                              .arg(boxName, key, describe(have), describe(want));
        }
        expected = stored;
    }
    // Every stored record is still readable as its kind.
    QuietConsole quiet;
    // Compares the number of records the typed getter returns with the number in the box, so a
    // record that its kind cannot read shows up as a shortfall.
    const auto readable = [&](qsizetype n, const Box* box) {
        if (static_cast<size_t>(n) != box->size())
            out.faults << QStringLiteral("%1: %2 of %3 records readable")
                              .arg(box->name())
                              .arg(n)
                              .arg(box->size());
    };
    readable(store.getTaskList().size(), store.box.get());
    readable(store.getRepository().size(), store.registoryBox.get());
    readable(store.getBackupList().size(), store.backupBox.get());
    readable(store.getRestoreList().size(), store.restoreBox.get());
    // Closed again before the next child opens the same folder.
    store.close();
    reports.inFlight.reset();
    return out;
}

// A box file that does not exist counts as 0 bytes, so this also works when the kill came before
// the files were made.
qint64 storeBytes(const QString& dir) {
    qint64 total = 0;
    for (const char* name : TaskStoreManager::kBoxNames)
        total +=
            QFileInfo(dir + '/' + QString::fromLatin1(name).toLower() + Box::kExtension).size();
    return total;
}

// A compaction file has the name of its box file with a "c" added; finding one for any box is
// enough.
bool compactionLeftOver(const QString& dir) {
    for (const char* name : TaskStoreManager::kBoxNames)
        if (QFile::exists(dir + '/' + QString::fromLatin1(name).toLower() + Box::kExtension + 'c'))
            return true;
    return false;
}

// A kill at a random moment seldom lands inside a compaction, which is short.
// So now and then the writer is held still (SIGSTOP) at random moments until
// one finds it inside one (its compaction file is there); it is left stopped
// there for the kill. False when none was found in time (it runs on then).
bool holdInsideACompaction(const Child& child, Reports& reports, const QString& dir,
                           const std::function<int64_t(int64_t, int64_t)>& between) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        // Lets the writer run for up to 3 ms while its reports are read, so that it does not get
        // stuck on a full pipe.
        readReports(child.reports, reports,
                    std::chrono::steady_clock::now() + std::chrono::microseconds(between(0, 3000)),
                    false);
        if (::kill(child.pid, SIGSTOP) != 0)
            return false;
        int status = 0;
        // SIGSTOP takes effect a little after kill returns; waiting for the stop makes sure the
        // folder holds still while it is looked at.
        while (::waitpid(child.pid, &status, WUNTRACED) < 0 && errno == EINTR) {
        }
        if (!WIFSTOPPED(status))
            return false; // it ended, which the caller reports
        // SIGKILL also ends a stopped process, so the caller needs no SIGCONT first.
        if (compactionLeftOver(dir))
            return true;
        ::kill(child.pid, SIGCONT);
    }
    return false;
}

} // namespace

TEST(StoreCrash, KilledAtRandomKeepsEveryAcknowledgedWrite) {
    // In the child this call does not return, so everything below is the parent's part.
    if (const QString dir = qEnvironmentVariable(kDirVar); !dir.isEmpty())
        writeUntilKilled(dir, qEnvironmentVariable(kChildSeedVar).toULongLong());

    const uint64_t seed = chooseSeed();
    std::printf("store crash loop: seed %llu (set %s to replay the same writes and kill delays)\n",
                static_cast<unsigned long long>(seed), kSeedVar);
    std::fflush(stdout);
    std::mt19937_64 rng(seed);
    auto between = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString dir = temp.path() + QStringLiteral("/Kestrune");
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    // The manager is one shared instance for the process, and verify will open it on this test's
    // folder, so it must not still be open on another.
    TaskStoreManager::instance().close();

    Reports reports;
    int kills = 0, cutTails = 0, killedInCompaction = 0, killedBeforeReady = 0;
    size_t recordsChecked = 0;
    qint64 largestStore = 0;
    QStringList faults;
    const auto start = std::chrono::steady_clock::now();
    // Runs for at least 200 kills and 30 s, and up to 60 s when no kill has yet landed inside a
    // compaction.
    while (kills < kMinKills || std::chrono::steady_clock::now() - start < kMinRun ||
           (killedInCompaction == 0 && std::chrono::steady_clock::now() - start < 2 * kMinRun)) {
        // Each child gets its own seed from the main generator but the same folder, so the store's
        // history builds up over all the kills.
        Child child = spawn(self, QFile::encodeName(dir), rng());
        ASSERT_GT(child.pid, 0) << "cannot start the writer: " << std::strerror(errno);
        reports.ready = false;

        // Mostly a kill while the writer is busy; now and then one at any
        // moment of its start, the store's opening included, and now and then
        // one inside a compaction.
        const bool anyMoment = between(0, 9) == 0;
        // One child in five of those not picked for anyMoment, so about 18 in 100 overall.
        const bool inCompaction = !anyMoment && between(0, 4) == 0;
        if (anyMoment) {
            readReports(child.reports, reports,
                        std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(between(0, 80)),
                        false);
        } else {
            readReports(child.reports, reports,
                        std::chrono::steady_clock::now() + std::chrono::seconds(30), true);
            // When no compaction was caught in time the writer is still running, and the round
            // falls back to a timed kill.
            if (!inCompaction || !holdInsideACompaction(child, reports, dir, between)) {
                // A third of the delays are 0 to 3 ms, to hit the first writes after opening; the
                // others spread over 0 to 90 ms.
                const int64_t ms = between(0, 2) == 0 ? between(0, 3) : between(0, 90);
                readReports(child.reports, reports,
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                            false);
            }
        }
        if (!reports.ready)
            ++killedBeforeReady;
        ::kill(child.pid, SIGKILL);
        int status = 0;
        // Once this returns the child can write nothing more, so drain will reach the end of the
        // pipe.
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        drain(child.reports, reports);
        ::close(child.reports);
        ++kills;
        reports.pending.clear(); // a report cut by the kill was never made
        if (!reports.failure.isEmpty())
            FAIL() << "after " << kills << " kills (seed " << seed
                   << "): " << reports.failure.toStdString();
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
            FAIL() << "the writer ended on its own (status " << status << ", seed " << seed << ")";

        // Both this and the size are taken before verify, because opening the store can change the
        // files the kill left behind.
        if (compactionLeftOver(dir))
            ++killedInCompaction;
        const qint64 before = storeBytes(dir);
        largestStore = std::max(largestStore, before);
        const Check check = verify(dir, reports);
        recordsChecked += check.records;
        // A store that is smaller after opening is counted as one whose torn end was cut off.
        if (storeBytes(dir) < before)
            ++cutTails;
        faults << check.faults;
        if (!check.faults.isEmpty())
            break; // the next children would build on a store already wrong
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("store crash loop: %d kills survived, %zu acknowledged writes, %zu records "
                "checked, %d compactions seen, %d kills inside a compaction, %d cut tails, %d "
                "kills before the store was open; largest store %lld bytes; %.1f s\n",
                kills, reports.writes, recordsChecked, reports.compactions, killedInCompaction,
                cutTails, killedBeforeReady, static_cast<long long>(largestStore), seconds);
    EXPECT_TRUE(faults.isEmpty()) << "seed " << seed << ":\n" << faults.join('\n').toStdString();
    // After a fault the loop stops early, so the number of kills would say nothing.
    if (faults.isEmpty()) {
        EXPECT_GE(kills, kMinKills);
    }
    // These two guard against an empty success: a run that met no compaction, or killed none, has
    // not tested that part.
    EXPECT_GT(reports.compactions, 0) << "no compaction happened inside the loop";
    EXPECT_GT(killedInCompaction, 0) << "no kill landed inside a compaction (seed " << seed << ")";
}
