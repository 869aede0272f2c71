/*
 * Checks the record store from its bytes up to its lists. frame_codec turns a key and a JSON value
 * into one frame; a Box appends such frames to a data file and now and then rewrites it without
 * the superseded ones; TaskStoreManager opens a set of named boxes in one directory. Several tests
 * write through a box, close it, alter or rename its file and open it again to see what is
 * recovered. An open box holds a lock, so it must be gone before the same directory is opened
 * anew.
 */
#include "store/box.h"
#include "store/frame_codec.h"
#include "store/task_store_manager.h"
#include "store_box.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Frame lengths of a data file, read independently of the box.
std::vector<uint32_t> frameLengths(const QString& path) {
    // The lambda closes the file before the walk starts, so no handle stays open while a test goes
    // on to change it.
    const QByteArray bytes = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    std::vector<uint32_t> out;
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        // The length is stored with its lowest byte first; putting it together by shifts gives the
        // same number on any machine.
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        out.push_back(len);
        // The length counts its own four bytes and the checksum, so adding it lands on the next
        // frame's length.
        at += len;
    }
    return out;
}

// The number n tells the tests which write of a record they got back. The uuid in the record is
// not the key it is stored under.
Json record(int i) {
    return Json{{"uuid", "x"}, {"n", i}, {"filters", Json::array({"+ *.jpg"})}};
}

} // namespace

TEST(FrameCodec, SmallRecordByteForByte) {
    // {"a": 1} under the key "k", assembled by hand.
    const QByteArray expected =
        QByteArray::fromHex("1f000000" // length 31
                            "01"
                            "01"
                            "6b" // text key, 1 byte, "k"
                            "0b"
                            "01000000" // map, one entry
                            "04"
                            "01000000"
                            "61" // key: text "a"
                            "01"
                            "000000000000f03f" // value: integer 1 as a double
                            "fa2ca09c");       // CRC-32
    // The length 31 adds up as 4 for itself, 3 for the key, 5 for the map's head, 6 for the
    // entry's key, 9 for its value and 4 for the checksum. Comparing hex keeps a failure readable.
    EXPECT_EQ(frame_codec::encode(StoreKey::text("k"), Json{{"a", 1}}).toHex(), expected.toHex());
    const QByteArray deletion = frame_codec::encode(StoreKey::text("k"), std::nullopt);
    // A deletion is a frame with a key and no value: 4 bytes of length, 3 of key and 4 of
    // checksum, 11 in all.
    EXPECT_EQ(deletion.size(), 4 + 1 + 1 + 1 + 4);
}

TEST(FrameCodec, RoundTripOfEveryTypeRecordsUse) {
    const Json value = Json::parse(R"({
        "null": null, "int": -42, "real": 2.5, "realWhole": 3.0, "bool": true, "text": "héllo",
        "texts": ["a", "b"], "withNull": ["a", null, 3], "maps": [{"x": 1}, {"y": [true]}],
        "nested": {"inner": {"deeper": {"k": "v"}}}, "empty": [], "ints": [1, 2], "reals": [0.5]
    })");
    const QByteArray frame = frame_codec::encode(StoreKey::text("key"), value);
    DecodedFrame decoded;
    ASSERT_EQ(frame_codec::decode(frame.constData(), size_t(frame.size()), 0, decoded),
              FrameStatus::Ok);
    ASSERT_TRUE(decoded.value.has_value());
    // The texts are compared because the JSON library holds 3 and 3.0 to be equal, while dump
    // prints them differently.
    EXPECT_EQ(decoded.value->dump(), value.dump());
    // Integers are written as doubles, so the frame must still tell -42 from 3.0; otherwise one of
    // these two would come back as the wrong kind.
    EXPECT_TRUE((*decoded.value)["int"].is_number_integer());
    EXPECT_TRUE((*decoded.value)["realWhole"].is_number_float());

    // A double holds whole numbers exactly up to 2^53. 2^53 + 1 lies between two doubles and comes
    // back as 2^53, a loss the format accepts.
    const Json big{{"n", (int64_t(1) << 53) + 1}};
    const QByteArray f2 = frame_codec::encode(StoreKey::text("k"), big);
    ASSERT_EQ(frame_codec::decode(f2.constData(), size_t(f2.size()), 0, decoded), FrameStatus::Ok);
    EXPECT_EQ((*decoded.value)["n"].get<int64_t>(), int64_t(1) << 53);
}

TEST(FrameCodec, DamagedFramesAreRejectedWithoutReadingOutside) {
    const QByteArray frame = frame_codec::encode(StoreKey::text("k"), record(1));
    DecodedFrame d;
    // Each shorter piece, the empty one included, must read as Incomplete: fewer bytes are there
    // than the length asks for, or not even the length is whole.
    for (qsizetype cut = 0; cut < frame.size(); ++cut)
        EXPECT_EQ(frame_codec::decode(frame.constData(), size_t(cut), 0, d),
                  FrameStatus::Incomplete)
            << cut;
    // Starts behind the length, since a changed length could make the frame look cut off instead.
    // One flipped bit anywhere after it, in the checksum too, must show as a mismatch.
    for (qsizetype i = 4; i < frame.size(); ++i) {
        QByteArray bad = frame;
        bad[i] = char(bad[i] ^ 0x40);
        EXPECT_EQ(frame_codec::decode(bad.constData(), size_t(bad.size()), 0, d),
                  FrameStatus::Corrupt)
            << i;
    }
    // Number keys sort before text keys, so 9 comes before "0". Text goes by character code, not
    // by alphabet: "B" is 0x42 and "a" is 0x61.
    EXPECT_TRUE(StoreKey{uint32_t(9)} < StoreKey::text("0"));
    EXPECT_TRUE(StoreKey::text("B") < StoreKey::text("a"));
}

TEST(Box, PutTwiceThenDelete) {
    QTemporaryDir dir;
    const QString key = uuid();
    {
        auto box = openBox(dir.path());
        ASSERT_TRUE(box->put(key, record(1)));
        ASSERT_TRUE(box->put(key, record(2)));
        EXPECT_EQ(box->get(key)->at("n"), 2);
        ASSERT_TRUE(box->remove(key));
        EXPECT_EQ(box->size(), 0u);
        // The two puts are stale now, the first since the second put and the second since the
        // removal. The deletion frame itself is not counted.
        EXPECT_EQ(box->staleCount(), 2u);
        // Removing an absent key succeeds and writes nothing, which is why the file ends with
        // three frames: two puts and one deletion.
        ASSERT_TRUE(box->remove("not-there"));
        EXPECT_EQ(box->staleCount(), 2u);
        EXPECT_EQ(frameLengths(box->dataPath()).size(), 3u);
    }
    auto again = openBox(dir.path());
    EXPECT_FALSE(again->contains(key));
    // The count is not stored as such; reading the frames again must arrive at the same 2.
    EXPECT_EQ(again->staleCount(), 2u);
}

TEST(Box, DamageCostsOnlyTheFramesFromThereOn) {
    // The damage function gets the file's bytes and its frame lengths; survivors is the number of
    // leading records that must still be there.
    struct Case {
        const char* name;
        std::function<void(QByteArray&, const std::vector<uint32_t>&)> damage;
        size_t survivors;
    };
    const Case cases[] = {
        {"truncated last frame", [](QByteArray& b, auto&) { b.chop(5); }, 2},
        {"one changed byte in the second frame",
         [](QByteArray& b, const std::vector<uint32_t>& lens) {
             // Byte 12 of the second frame lies behind its length field, so the length still holds
             // and the checksum fails. The third frame is whole but comes after the damage, so
             // only one record survives.
             b[lens[0] + 12] = char(b[lens[0] + 12] ^ 1);
         },
         1},
        {"garbage appended", [](QByteArray& b, auto&) { b.append("\x03\x00\x00\x00zz", 6); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QString path;
        std::vector<QString> keys{uuid(), uuid(), uuid()};
        {
            auto box = openBox(dir.path());
            for (int i = 0; i < 3; ++i)
                box->put(keys[i], record(i));
            path = box->dataPath();
        }
        QFile f(path);
        f.open(QIODevice::ReadWrite);
        QByteArray bytes = f.readAll();
        // The lengths are read from the file on disk, which is still sound here; the damage is
        // done to the copy in memory and written back below.
        c.damage(bytes, frameLengths(path));
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();

        // The recovery notice goes to standard output, so capturing must start before the box is
        // opened.
        testing::internal::CaptureStdout();
        auto box = openBox(dir.path());
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("Recovering corrupted box."), std::string::npos);
        EXPECT_EQ(box->size(), c.survivors);
        for (size_t i = 0; i < c.survivors; ++i)
            EXPECT_TRUE(box->contains(keys[i]));
        // The file is cut after the last whole frame, and new frames follow it.
        EXPECT_EQ(frameLengths(path).size(), c.survivors);
        // What was cut is kept beside the box, byte for byte.
        const qint64 kept = QFileInfo(path).size();
        ASSERT_TRUE(box->damage().has_value());
        // The cut runs from the first bad frame to the end of the file. In the garbage case these
        // are the 6 appended bytes, in the changed byte case two whole frames.
        EXPECT_EQ(box->damage()->bytes, uint64_t(bytes.size() - kept));
        const QStringList beside =
            QDir(dir.path()).entryList({"cloudtaskbox.nest.damaged-*"}, QDir::Files);
        ASSERT_EQ(beside.size(), 1);
        EXPECT_EQ(dir.path() + "/" + beside.at(0), box->damage()->keptIn);
        EXPECT_TRUE(QRegularExpression(R"(^cloudtaskbox\.nest\.damaged-\d{8}T\d{6}Z$)")
                        .match(beside.at(0))
                        .hasMatch())
            << beside.at(0).toStdString();
        EXPECT_EQ(TestEnv::readFile(box->damage()->keptIn), bytes.mid(kept));
        // A new frame must start exactly where the cut was made. If stray bytes were left in
        // between, the next open would report damage again and lose this record.
        box->put(uuid(), record(9));
        // Destroying the box gives up its lock, without which the directory could not be opened
        // again.
        box.reset();
        auto again = openBox(dir.path());
        EXPECT_EQ(again->size(), c.survivors + 1);
        EXPECT_FALSE(again->damage().has_value()) << "a sound box reported damage";
    }
}

// The user is told which records were damaged, how many bytes were cut, and
// where they are; a second damage in the same second keeps the first file.
TEST(TaskStore, SaysWhichBoxLostHowManyBytes) {
    QTemporaryDir dir;
    std::vector<QString> keys{uuid(), uuid(), uuid()};
    QString path;
    {
        // The manager is one shared instance, so each init needs its close before the next one,
        // here and in the other tests.
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(dir.path()).error(), "");
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(m.backupBox->put(keys[i], record(i)));
        path = m.backupBox->dataPath();
        EXPECT_TRUE(m.damageReports().isEmpty());
        m.close();
    }
    QByteArray bytes = TestEnv::readFile(path);
    const std::vector<uint32_t> lens = frameLengths(path);
    bytes[lens[0] + 12] = char(bytes[lens[0] + 12] ^ 1);
    // Everything from the second frame on is cut, the sound third frame included.
    const QByteArray damaged = bytes.mid(lens[0]);
    // Both rounds write the same damaged file. The kept file's name is only as fine as a second,
    // so the rounds may well ask for the same name; two files must still be there at the end.
    for (int round = 0; round < 2; ++round) {
        TestEnv::writeFile(path, bytes);
        testing::internal::CaptureStdout();
        TaskStoreManager& m = TaskStoreManager::instance();
        ASSERT_EQ(m.init(dir.path()).error(), "");
        // The text is thrown away; the call ends the capture and keeps the recovery notice out of
        // the test's output.
        testing::internal::GetCapturedStdout();
        const QStringList reports = m.damageReports();
        ASSERT_EQ(reports.size(), 1);
        const QString said = reports.at(0);
        // The report uses words a user knows, not the box's stored name.
        EXPECT_TRUE(said.contains("backup tasks")) << said.toStdString();
        EXPECT_TRUE(said.contains(path)) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::number(damaged.size()) + " bytes"))
            << said.toStdString();
        EXPECT_TRUE(said.contains(m.backupBox->damage()->keptIn)) << said.toStdString();
        EXPECT_EQ(m.backupBox->size(), 1u);
        EXPECT_TRUE(m.backupBox->contains(keys[0]));
        m.close();
    }
    const QStringList beside = QDir(dir.path()).entryList({"backuptaskbox.nest.damaged-*"});
    ASSERT_EQ(beside.size(), 2);
    for (const QString& name : beside)
        EXPECT_EQ(TestEnv::readFile(dir.path() + "/" + name), damaged) << name.toStdString();
}

TEST(Box, CompactionThresholds) {
    // Both limits must be passed: more than 60 stale frames, and more than 0.15 stale for each
    // live record. 60 against 100 fails on the count, 75 / 500 is exactly 0.15 and fails on the
    // ratio, 76 / 500 is 0.152 and passes. With no live records the count alone decides.
    const std::tuple<size_t, size_t, bool> table[] = {
        {60, 100, false}, {61, 100, true}, {75, 500, false},
        {76, 500, true},  {61, 0, true},   {61, 407, false}, // ratio exactly 0.15 is not above it
    };
    for (const auto& [stale, live, compact] : table)
        EXPECT_EQ(Box::needsCompaction(stale, live), compact) << stale << "/" << live;

    // Each pair tests one limit: with 100 live records the count decides at 61, with 500 the ratio
    // decides at 76.
    for (const auto& [live, trigger] : {std::pair<size_t, size_t>{100, 61}, {500, 76}}) {
        QTemporaryDir dir;
        auto box = openBox(dir.path());
        std::vector<QString> keys;
        for (size_t i = 0; i < live; ++i) {
            keys.push_back(uuid());
            box->put(keys.back(), record(int(i)));
        }
        // Overwriting a key leaves the number of live records alone and makes one frame stale, so
        // the box stands one short of the limit after this loop.
        for (size_t i = 0; i < trigger - 1; ++i)
            box->put(keys[i], record(-1));
        EXPECT_EQ(box->staleCount(), trigger - 1);
        box->put(keys[trigger - 1], record(-1));
        // The put that passes the limit compacts at once: nothing is stale, and the file holds one
        // frame for each live key.
        EXPECT_EQ(box->staleCount(), 0u) << live;
        EXPECT_EQ(frameLengths(box->dataPath()).size(), live);
        EXPECT_FALSE(QFile::exists(box->compactionPath()));
        box.reset();
        auto reopened = openBox(dir.path());
        EXPECT_EQ(reopened->size(), live);
        EXPECT_EQ(reopened->get(keys[0])->at("n"), -1);
        // The trigger is smaller than the number of live records, so the last key was never
        // overwritten and shows that compaction keeps untouched records.
        EXPECT_EQ(reopened->get(keys[live - 1])->at("n"), int(live - 1));
    }
}

TEST(Box, RestoresALeftOverCompactionFile) {
    QTemporaryDir dir;
    const QString key = uuid();
    QString data, compaction;
    {
        auto box = openBox(dir.path());
        box->put(key, record(7));
        data = box->dataPath();
        compaction = box->compactionPath();
    }
    // Leaves the directory as an interruption does when the old data file is gone and the
    // compacted one has not yet taken its name.
    ASSERT_TRUE(QFile::rename(data, compaction));
    testing::internal::CaptureStdout();
    auto box = openBox(dir.path());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Restoring compacted file."),
              std::string::npos);
    EXPECT_EQ(box->get(key)->at("n"), 7);
    box->put(key, record(8));
    box.reset();
    // With both present (a compaction cut short), the data file wins and the
    // left-over goes. The left-over holds the older value, so that it shows
    // if it were taken.
    {
        QFile older(compaction);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        // Written through the codec, so the left-over is a valid box file and is not passed over
        // merely for being unreadable.
        const QByteArray frame = frame_codec::encode(StoreKey::text(key), record(7));
        ASSERT_EQ(older.write(frame), frame.size());
    }
    box = openBox(dir.path());
    EXPECT_EQ(box->get(key)->at("n"), 8);
    EXPECT_EQ(box->size(), 1u);
    EXPECT_FALSE(QFile::exists(compaction));
}

TEST(Box, AFrameItCannotReadStopsTheOpenAndKeepsTheFile) {
    QTemporaryDir dir;
    QString path;
    {
        auto box = openBox(dir.path());
        box->put(uuid(), record(1));
        path = box->dataPath();
    }
    // A whole, well-checksummed frame whose value has a type id we do not know.
    QByteArray frame = QByteArray::fromHex("00000000" "01" "01" "6b" "63");
    // The frame so far is 8 bytes: an empty length, the key "k" and the type id 0x63, which is 99.
    // With the checksum to come the length is 12.
    const uint32_t len = uint32_t(frame.size() + 4);
    for (int i = 0; i < 4; ++i)
        frame[i] = char((len >> (8 * i)) & 0xff);
    // The checksum covers the length field as well, so it can be taken only after the length is
    // filled in.
    const uint32_t crc = frame_codec::crc32Of(frame.constData(), size_t(frame.size()));
    for (int i = 0; i < 4; ++i)
        frame.append(char((crc >> (8 * i)) & 0xff));
    QFile f(path);
    f.open(QIODevice::Append);
    f.write(frame);
    f.close();
    const qint64 size = QFileInfo(path).size();

    auto locked = Box::lock(dir.path(), "cloudTaskBox");
    ASSERT_TRUE(locked);
    const auto box = std::move(locked).value();
    // Locking and loading are separate steps, so the lock succeeds and the refusal comes back from
    // load as an error.
    const Result<void> loaded = box->load();
    EXPECT_FALSE(loaded);
    const QString& error = loaded.error();
    EXPECT_TRUE(error.contains("Cannot read, unknown typeId: 99. Did you forget to register an adapter?"))
        << error.toStdString();
    // The checksum is right, so this is not damage. Cutting here, as for a broken frame, would
    // throw away a record that was written whole, so the file must stay as it is.
    EXPECT_EQ(QFileInfo(path).size(), size);
}

TEST(Box, SecondLockFailsAtOnce) {
    QTemporaryDir dir;
    // The first box must stay alive to the end of the test, since it holds the lock that the
    // second call runs into.
    auto first = openBox(dir.path());
    const auto second = Box::lock(dir.path(), "cloudTaskBox");
    EXPECT_FALSE(second);
    EXPECT_EQ(second.error(), "Kestrune is already running");
}

// The store opens the boxes the task kinds name and its own, each once: the
// stored files keep their names and their order (a later kind's box comes
// among them, never in their place); each kind's box is the one its record
// names.
TEST(TaskStore, OpensEveryKindsBoxUnderItsStoredName) {
    // The spelling of "registoryBox" belongs to the stored name; correcting it would point to
    // another file and leave the old records behind.
    const std::vector<std::string> stored = {"cloudTaskBox",       "registoryBox",
                                             "backupTaskBox",      "restoreTaskBox",
                                             "maintenanceTaskBox", "repoHealthBox",
                                             "planBox"};
    std::vector<std::string> opened(TaskStoreManager::kBoxNames.begin(),
                                    TaskStoreManager::kBoxNames.end());
    std::vector<std::string> storedAmongThem;
    for (const std::string& name : opened)
        if (std::find(stored.begin(), stored.end(), name) != stored.end())
            storedAmongThem.push_back(name);
    // The order must be compared before the sort below, which destroys it.
    EXPECT_EQ(storedAmongThem, stored);
    std::sort(opened.begin(), opened.end());
    // Sorting brings equal names side by side, so finding no equal neighbours means that no box is
    // opened twice.
    EXPECT_EQ(std::adjacent_find(opened.begin(), opened.end()), opened.end());
    QTemporaryDir dir;
    TaskStoreManager& store = TaskStoreManager::instance();
    ASSERT_EQ(store.init(dir.path()).error(), "");
    for (const TaskBox& kind : kTaskBoxes) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(taskBoxName(kind.kind), std::string(kind.name));
        ASSERT_TRUE(store.boxNamed(kind.name));
        // A box goes by its name in lower case, which is also what its file is called.
        EXPECT_EQ(store.boxNamed(kind.name)->name(), QString(kind.name).toLower());
    }
    // Compares pointers: looking a box up by name must give the very object the member holds, not
    // a second one on the same file.
    EXPECT_EQ(store.boxNamed(CloudTask::kBoxName), store.box.get());
    EXPECT_EQ(store.boxNamed(CloudBackup::kBoxName), store.backupBox.get());
    EXPECT_EQ(store.boxNamed(CloudRetore::kBoxName), store.restoreBox.get());
    EXPECT_EQ(store.boxNamed(MaintenanceTask::kBoxName), store.maintenanceBox.get());
    store.close();
}

TEST(TaskStore, ListsComeInKeyOrderAndSkipUnreadableRecords) {
    QTemporaryDir dir;
    TaskStoreManager& store = TaskStoreManager::instance();
    // The subdirectory does not exist yet, so init has to create it.
    ASSERT_EQ(store.init(dir.path() + "/Kestrune").error(), "");
    for (const char* name : TaskStoreManager::kBoxNames) {
        EXPECT_TRUE(
            QFile::exists(dir.path() + "/Kestrune/" + QString(name).toLower() + Box::kExtension));
        EXPECT_TRUE(QFile::exists(dir.path() + "/Kestrune/" + QString(name).toLower() + ".lock"));
    }
    QStringList keys;
    for (int i = 0; i < 20; ++i) {
        const QString k = uuid();
        keys << k;
        CloudTask t(k, "a:", "b:", 0, 0, {}, Stats{});
        store.box->put(k, t.toJson());
    }
    // A record without a task's fields. Its key is left out of the expected list, and the notice
    // about it must name the box.
    store.box->put(uuid(), Json{{"uuid", "broken"}});
    keys.sort();
    testing::internal::CaptureStdout();
    // Closing and opening again makes the list come from the file and not from what the puts left
    // in memory.
    store.close();
    ASSERT_EQ(store.init(dir.path() + "/Kestrune").error(), "");
    const auto tasks = store.getTaskList();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("cloudTaskBox"), std::string::npos);
    QStringList got;
    for (const auto& t : tasks)
        got << t->uuid;
    // Twenty of the 21 stored records come back, sorted by key although they were put in random
    // order; the broken one is skipped without failing the list.
    EXPECT_EQ(got, keys);
    store.close();
}
