/*
 * Stores records by key in one file that grows by appended frames, with an index in memory holding
 * each live value and where its frame lies. A box comes from lock(), which holds the folder's lock
 * file for the box's lifetime; load() then replays the frames into the index. Writes go to the
 * file first and reach the index through apply() only once they succeeded, so a failed write
 * changes neither. Replaced and deleted records leave dead frames behind, and compact() copies the
 * live ones to a new file when there are too many.
 */
#include "store/box.h"

#include "utils/console.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so call it straight after the failing call: a close or remove in between may
// overwrite the reason.
QString systemError(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

Result<void> systemFailure(const QString& what) {
    return Result<void>::failure(systemError(what));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// One write may take fewer bytes than asked: of 100 bytes it may take 60, and the loop goes on
// with the other 40. On false a part may already be in the file, and the caller has to undo it.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads at a given offset without moving the descriptor's position. A return of 0, the file ending
// before size bytes are read, counts as failure; otherwise the loop would never finish.
bool preadAll(int fd, char* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

Box::Box(QString directory, QString name, int lockFd)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_lockFd(lockFd) {}

// The lock goes last, so another instance cannot get it while this one still has the data file
// open.
Box::~Box() {
    if (m_dataFd >= 0)
        ::close(m_dataFd);
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString Box::dataPath() const {
    return m_directory + QLatin1Char('/') + m_name + QLatin1String(kExtension);
}
// Lies in the same folder as the data file, so that a rename can put it in the data file's place
// in one step.
QString Box::compactionPath() const {
    return dataPath() + QLatin1Char('c');
}
QString Box::lockPath() const {
    return m_directory + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

Result<std::unique_ptr<Box>> Box::lock(const QString& directory, const QString& name) {
    using Locked = Result<std::unique_ptr<Box>>;
    QString dir = directory;
    // "/data//" becomes "/data", while the root "/" keeps its only slash.
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (!QDir().mkpath(dir))
        return Locked::failure(QStringLiteral("Cannot create the store folder ") + dir);
    // Names differing only in case mean the same box, and so share one lock.
    const QString lower = name.toLower();
    const QString lockPath = dir + QLatin1Char('/') + lower + QStringLiteral(".lock");
    // Not truncated: a second instance must leave the files as they are.
    const int fd = ::open(native(lockPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Locked::failure(systemError(QStringLiteral("Cannot open ") + lockPath));
    // LOCK_NB answers at once where a plain lock would wait for the other instance to end. The
    // lock belongs to the open descriptor, so the system frees it even after a crash, and a lock
    // file left behind does no harm.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close, which may change errno.
        const int err = errno;
        ::close(fd);
        return Locked::failure(err == EWOULDBLOCK ? QStringLiteral("Kestrune is already running")
                                                  : QStringLiteral("Cannot lock ") + lockPath +
                                                        QStringLiteral(": ") +
                                                        QString::fromLocal8Bit(std::strerror(err)));
    }
    // From here the box owns the descriptor and closes it in its destructor.
    return Locked::success(std::unique_ptr<Box>(new Box(dir, lower, fd)));
}

// Also used by compact(), after the file under this name has been replaced. When it fails,
// m_dataFd is negative and append() refuses further writes.
Result<void> Box::openData() {
    if (m_dataFd >= 0)
        ::close(m_dataFd);
    m_dataFd = ::open(native(dataPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_dataFd < 0)
        return systemFailure(QStringLiteral("Cannot open ") + dataPath());
    return Result<void>::success();
}

Result<void> Box::load() {
    const bool hasData = QFile::exists(dataPath());
    const bool hasCompaction = QFile::exists(compactionPath());
    // Both files present means a compaction stopped before its rename: the data file is still
    // whole, the copy may be half written.
    if (hasData && hasCompaction) {
        QFile::remove(compactionPath());
    } else if (!hasData && hasCompaction) {
        consoleLine(QStringLiteral("Restoring compacted file."));
        // Has to come before openData(), which would create an empty data file; the next load
        // would then find both files and delete the compacted one.
        if (::rename(native(compactionPath()).constData(), native(dataPath()).constData()) != 0)
            return systemFailure(QStringLiteral("Cannot restore ") + compactionPath());
    }
    if (Result<void> opened = openData(); !opened)
        return opened;

    struct stat st {};
    if (::fstat(m_dataFd, &st) != 0)
        return systemFailure(QStringLiteral("Cannot read ") + dataPath());
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    if (st.st_size > 0 && !preadAll(m_dataFd, bytes.data(), static_cast<size_t>(st.st_size), 0))
        return systemFailure(QStringLiteral("Cannot read ") + dataPath());

    m_index.clear();
    m_stale = 0;
    size_t offset = 0;
    const size_t size = static_cast<size_t>(bytes.size());
    // Frames lie end to end: with lengths 40 and 30 they start at 0 and 40, and the loop ends at
    // 70. They are applied in file order, so the latest frame of a key wins.
    while (offset < size) {
        DecodedFrame frame;
        QString unreadable;
        const FrameStatus status =
            frame_codec::decode(bytes.constData(), size, offset, frame, &unreadable);
        if (status == FrameStatus::Unreadable) {
            // A whole frame with a good checksum is no damaged tail: cutting
            // here would throw away every record after it. Refuse to open.
            return Result<void>::failure(
                QStringLiteral("Cannot open %1: %2").arg(dataPath(), unreadable));
        }
        // The offset stays at the start of the first frame that could not be decoded; everything
        // from there on is the damaged tail.
        if (status != FrameStatus::Ok)
            break;
        apply(frame.key, std::move(frame.value), offset, frame.length);
        offset += frame.length;
    }
    m_damage.reset();
    if (offset < size) {
        consoleLine(QStringLiteral("Recovering corrupted box."));
        // The cut bytes may still hold records someone can get back; they
        // are only cut once they are safe in a file of their own.
        if (Result<void> kept = keepDamagedTail(bytes, offset); !kept)
            return kept;
        // In a file of 100 bytes whose good frames end at 70, the last 30 go. Left in place, they
        // would follow the next shorter frame and stop a later load again.
        if (::ftruncate(m_dataFd, static_cast<off_t>(offset)) != 0)
            return systemFailure(QStringLiteral("Cannot cut ") + dataPath());
    }
    m_end = offset;
    return Result<void>::success();
}

QString Box::damagedPath(const QDateTime& when) const {
    return dataPath() + QStringLiteral(".damaged-") +
           when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

// A failure makes load() return before its cut, so the data file still has the bytes.
Result<void> Box::keepDamagedTail(const QByteArray& bytes, size_t from) {
    const QString base = damagedPath(QDateTime::currentDateTimeUtc());
    QString path = base;
    int fd = -1;
    // Never over an earlier one: a second damage in the same second gets a number.
    for (int n = 2; n < 100; ++n) {
        // O_EXCL turns an existing file into EEXIST, and the next name is tried: first without a
        // number, then with -2, -3 and so on. Other errors end the loop, as another name would not
        // help.
        fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            break;
        path = base + QLatin1Char('-') + QString::number(n);
    }
    const size_t size = static_cast<size_t>(bytes.size()) - from;
    bool ok = fd >= 0 && writeAll(fd, bytes.constData() + from, size) && ::fsync(fd) == 0;
    if (!ok) {
        // The text is built before the cleanup, which may change errno.
        const QString error = systemError(
            QStringLiteral("Cannot keep the damaged end of %1 in %2").arg(dataPath(), path));
        if (fd >= 0) {
            ::close(fd);
            // A partial copy must not be taken for a full one.
            QFile::remove(path);
        }
        return Result<void>::failure(error);
    }
    ::close(fd);
    // The new file's name must be on disk before the data file is cut.
    const int dir = ::open(native(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    consoleLine(
        QStringLiteral("Kept the %1 damaged bytes of %2 in %3").arg(size).arg(dataPath(), path));
    m_damage = Damage{size, path};
    return Result<void>::success();
}

// Serves both load() and append(), so index and stale count follow the same rules for old and new
// frames. No value means a deletion. Putting a key twice and then deleting it gives a stale count
// of 2: one for the replaced frame, one for the deleted.
void Box::apply(const StoreKey& key, std::optional<Json> value, uint64_t offset, uint32_t length) {
    // Every replaced or deleted record leaves one stale frame behind.
    auto it = m_index.find(key);
    if (!value) {
        if (it != m_index.end()) {
            m_index.erase(it);
            ++m_stale;
        }
        return;
    }
    if (it != m_index.end())
        ++m_stale;
    m_index[key] = Entry{std::move(*value), offset, length};
}

// Points into the index: do not hold on to it past the next put, remove or load.
const Json* Box::get(const QString& key) const {
    auto it = m_index.find(StoreKey::text(key));
    return it == m_index.end() ? nullptr : &it->second.value;
}

// Both limits must be passed. With 500 live records, 75 stale ones are exactly 15% and not enough,
// 76 are; with 100 live records it takes 61. With none live, more than 60 will do.
bool Box::needsCompaction(size_t stale, size_t live) {
    return stale > 60 && (live == 0 || double(stale) / double(live) > 0.15);
}

Result<void> Box::append(const StoreKey& key, const std::optional<Json>& value) {
    if (m_dataFd < 0)
        return Result<void>::failure(QStringLiteral("The box ") + m_name +
                                     QStringLiteral(" is not open"));
    QByteArray frame;
    try {
        // Encoded before the file is touched, so a value that cannot be encoded leaves no trace.
        frame = frame_codec::encode(key, value);
    } catch (const std::exception& e) {
        return Result<void>::failure(QString::fromUtf8(e.what()));
    }
    // Writes at m_end, the end of the last good frame, since a freshly opened descriptor stands at
    // 0.
    if (::lseek(m_dataFd, static_cast<off_t>(m_end), SEEK_SET) < 0 ||
        !writeAll(m_dataFd, frame.constData(), static_cast<size_t>(frame.size()))) {
        const QString error = systemError(QStringLiteral("Cannot write to ") + dataPath());
        // Leave the file as it was before this frame.
        [[maybe_unused]] const int cut = ::ftruncate(m_dataFd, static_cast<off_t>(m_end));
        return Result<void>::failure(error);
    }
    // The index needs where the frame starts: with m_end at 100 and a frame of 30 bytes, the entry
    // gets 100 and m_end becomes 130.
    const uint64_t offset = m_end;
    m_end += static_cast<uint64_t>(frame.size());
    apply(key, value, offset, static_cast<uint32_t>(frame.size()));
    // The record is already written, so a failed compaction is reported on the console and the
    // call still succeeds.
    if (needsCompaction(m_stale, m_index.size()))
        if (const Result<void> compacted = compact(); !compacted)
            consoleLine(compacted.error());
    return Result<void>::success();
}

Result<void> Box::put(const QString& key, const Json& value) {
    return append(StoreKey::text(key), value);
}

Result<void> Box::remove(const QString& key) {
    if (!contains(key))
        return Result<void>::success(); // nothing to delete: no frame, no stale count
    // The old frame is still in the file; without a deletion frame after it, the next load would
    // bring the record back.
    return append(StoreKey::text(key), std::nullopt);
}

Result<void> Box::compact() {
    // Points at the entries themselves so their offsets can be set at the end; the index must not
    // change until then.
    std::vector<Entry*> live;
    live.reserve(m_index.size());
    for (auto& [key, entry] : m_index)
        live.push_back(&entry);
    // File order keeps the reads moving forward and the records in the order they were written.
    std::sort(live.begin(), live.end(),
              [](const Entry* a, const Entry* b) { return a->offset < b->offset; });

    const QByteArray target = native(compactionPath());
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return systemFailure(QStringLiteral("Could not compact box: cannot create ") +
                             compactionPath());
    constexpr size_t kBuffer = 64000;
    QByteArray buffer;
    buffer.reserve(kBuffer * 2);
    std::vector<uint64_t> newOffsets;
    newOffsets.reserve(live.size());
    uint64_t written = 0;
    QString error; // set once a step has failed
    for (const Entry* e : live) {
        const qsizetype at = buffer.size();
        buffer.resize(at + e->length);
        if (!preadAll(m_dataFd, buffer.data() + at, e->length, e->offset)) {
            error = QStringLiteral("Could not compact box: Unexpected EOF.");
            break;
        }
        // Live frames of 50, 30 and 20 bytes get the new offsets 0, 50 and 80, and written ends at
        // 100.
        newOffsets.push_back(written);
        written += e->length;
        // Frames gather to about 64000 bytes for each write; one larger than that is still written
        // whole.
        if (static_cast<size_t>(buffer.size()) >= kBuffer) {
            if (!writeAll(out, buffer.constData(), static_cast<size_t>(buffer.size()))) {
                error = systemError(QStringLiteral("Could not compact box"));
                break;
            }
            buffer.clear();
        }
    }
    if (error.isEmpty() && !buffer.isEmpty() &&
        !writeAll(out, buffer.constData(), static_cast<size_t>(buffer.size())))
        error = systemError(QStringLiteral("Could not compact box"));
    // The copy must be on disk before it takes the data file's name, or a crash could leave that
    // name on missing content.
    if (error.isEmpty() && ::fsync(out) != 0)
        error = systemError(QStringLiteral("Could not compact box"));
    ::close(out);
    // Up to here neither the index nor the open data file has changed, so the box carries on with
    // the old file.
    if (!error.isEmpty()) {
        QFile::remove(compactionPath());
        return Result<void>::failure(error);
    }
    if (::rename(target.constData(), native(dataPath()).constData()) != 0) {
        error = systemError(QStringLiteral("Could not compact box"));
        QFile::remove(compactionPath());
        return Result<void>::failure(error);
    }
    // The old descriptor still refers to the replaced file, which no longer has a name: frames
    // written there would be lost.
    if (Result<void> opened = openData(); !opened)
        return opened;
    // Only now do the offsets match the open file; newOffsets has the same order as live.
    for (size_t i = 0; i < live.size(); ++i)
        live[i]->offset = newOffsets[i];
    m_end = written;
    m_stale = 0;
    return Result<void>::success();
}
