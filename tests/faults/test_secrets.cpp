#include "app_world.h"
#include "await.h"
#include "child_sampler.h"
#include "core/kestrune_core.h"
#include "model/remote_provider.h"
#include "pages/add_cloud/add_cloud_page.h"
#include "pages/add_cloud/remote_form.h"
#include "rclone_server.h"
#include "state/plan_runner.h"
#include "test_env.h"
#include "utils/format.h"
#include "utils/logger.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// A whole session of the program with two passwords, the SFTP server's and a
// restic repository's: the remote is added through the add dialog's form,
// the repository through the same calls as the new-repository page, and then
// a backup, the snapshot list, one snapshot's contents and a restore run
// against the repository, which lives on the SFTP remote. Meanwhile every
// child's command line and environment is read, and the console is kept.
// Afterwards neither password may show in the clear anywhere but in the
// credential store and in restic's own RESTIC_PASSWORD.

namespace {

const QByteArray kSftpPassword = "SftpPw-7c1e9a";
const QByteArray kRepoPassword = "RepoPw-4b82d0";

struct Secret {
    const char* name;
    QByteArray clear;
};
const Secret kSecrets[] = {{"the SFTP password", kSftpPassword},
                           {"the repository password", kRepoPassword}};

// The secret's clear text in bytes, as UTF-8 or as UTF-16 (either byte order).
bool holds(const QByteArray& bytes, const QByteArray& secret) {
    if (bytes.contains(secret))
        return true;
    QByteArray little, big;
    for (const char c : secret) {
        little += c;
        little += '\0';
        big += '\0';
        big += c;
    }
    return bytes.contains(little) || bytes.contains(big);
}

bool holdsAny(const QByteArray& bytes) {
    for (const Secret& s : kSecrets) {
        if (holds(bytes, s.clear))
            return true;
    }
    return false;
}

// For messages: what was read, with the secrets blanked out.
std::string masked(QByteArray text) {
    text.replace('\0', ' ');
    text.replace(kSftpPassword, "<SFTP password>");
    text.replace(kRepoPassword, "<repository password>");
    return text.toStdString();
}

QByteArray bytesOf(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Every regular file below root (hidden ones too), binary as it is.
QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

bool isBelow(const QString& path, const QString& folder) {
    return path.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

// Standard output and error of this process go to two files until restore():
// whatever the program prints, spdlog's console sink included, lands there.
class ConsoleCapture {
public:
    explicit ConsoleCapture(const QString& dir)
        : outPath(dir + QStringLiteral("/stdout.txt")),
          errPath(dir + QStringLiteral("/stderr.txt")) {
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = ::dup(1);
        m_savedErr = ::dup(2);
        redirect(1, outPath);
        redirect(2, errPath);
    }
    ~ConsoleCapture() { restore(); }

    void restore() {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, 1);
        ::dup2(m_savedErr, 2);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    const QString outPath;
    const QString errPath;

private:
    static void redirect(int fd, const QString& path) {
        const int file = ::open(path.toLocal8Bit().constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (file < 0)
            return;
        ::dup2(file, fd);
        ::close(file);
    }

    int m_savedOut = -1;
    int m_savedErr = -1;
};

// What the session leaves to look at afterwards.
struct Session {
    QString remote = QStringLiteral("nas");
    QString location = QStringLiteral("rclone:nas:backups");
    QString data;   // the folder backed up
    QString target; // where it is restored
    QString snapshotPath;
};

// The add dialog's form for SFTP, filled and submitted as a person would.
void addSftpRemote(AppWorld& world, const Session& s, int port) {
    const ProviderEntry* sftp = findProvider(cloudProviders(), QStringLiteral("sftp"));
    ASSERT_TRUE(sftp);
    RemoteForm form(world.services.remotes, QStringLiteral("sftp"), *sftp);
    const RemoteForm::Fields& f = form.fields();
    ASSERT_TRUE(f.name && f.host && f.user && f.password && f.port);
    f.name->setText(s.remote);
    f.host->setText(QStringLiteral("127.0.0.1"));
    f.user->setText(QStringLiteral("u"));
    f.password->setText(QString::fromLatin1(kSftpPassword));
    f.port->setText(QString::number(port));
    form.submit(nullptr);
    ASSERT_TRUE(spinUntil([&] { return !form.isBusy(); }, 60000)) << "the form never finished";
    ASSERT_EQ(form.message(), "");
}

// What the new-repository page does on "Create": restic makes the
// repository, then the controller records it and keeps its password.
void createRepository(AppWorld& world, const Session& s) {
    QString initError = QStringLiteral("not called");
    QString storeError = QStringLiteral("not called");
    const QString password = QString::fromLatin1(kRepoPassword);
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::backupInit(
                KestruneCore::resticEnvironment(s.location, password), nullptr,
                [&, done](const Result<void>& created) {
                    if (!created) {
                        initError = created.error();
                        done();
                        return;
                    }
                    initError.clear();
                    world.controller->addRepo(QStringLiteral("Vault"), password, s.location,
                                              QStringLiteral("sftp"), [&, done](const Result<void>& r) {
                                                  storeError = r.error();
                                                  done();
                                              });
                });
        },
        120000));
    ASSERT_EQ(initError, "");
    ASSERT_EQ(storeError, "") << "the password was not kept in the keychain";
}

void runSession(AppWorld& world, Session& s, int port) {
    ASSERT_NO_FATAL_FAILURE(addSftpRemote(world, s, port));
    ASSERT_NO_FATAL_FAILURE(createRepository(world, s));

    // As after a restart: the record from the store, the password from the
    // keychain, and every run after this with that password.
    world.restart();
    ASSERT_TRUE(awaitDone([&](auto done) { world.controller->loadPasswords(done); }));
    ASSERT_EQ(world.controller->repositories.size(), 1);
    const Repository repo = world.controller->repositories.at(0);
    ASSERT_TRUE(repo.password == QString::fromLatin1(kRepoPassword))
        << "the repository password did not come back from the keychain";

    auto backup = std::make_shared<CloudBackup>(uuid(), timeNow(), QStringList{s.data}, QString(),
                                                repo, ResticProgress{}, 0);
    ASSERT_TRUE(awaitDone([&](auto done) { world.controller->addAndRunCloudBackup(backup, done); },
                          120000));
    ASSERT_EQ(backup->outcome(), TaskOutcome::Succeeded) << backup->lastError.toStdString();

    ProcessResult listing;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::listRepo(repo, nullptr, {}, {}, [&, done](const ProcessResult& r) {
                listing = r;
                done();
            });
        },
        120000));
    ASSERT_TRUE(listing.ok()) << listing.stderrText.toStdString();
    const QList<BackupSnapshot> snapshots = KestruneCore::parseSnapshots(listing.stdoutText);
    ASSERT_EQ(snapshots.size(), 1);
    const BackupSnapshot snapshot = snapshots.at(0);

    QList<QByteArray> lines;
    ProcessResult contents;
    ASSERT_TRUE(awaitDone(
        [&](auto done) {
            KestruneCore::listSnapshot(
                repo, snapshot.shortId, nullptr,
                [&](const QList<QByteArray>& batch) { lines += batch; },
                [&, done](const ProcessResult& r) {
                    contents = r;
                    done();
                });
        },
        120000));
    ASSERT_TRUE(contents.ok()) << contents.stderrText.toStdString();
    s.snapshotPath = s.data + QStringLiteral("/note.txt");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const QByteArray& l) {
                                return l.contains(("\"path\":\"" + s.snapshotPath + "\"").toUtf8());
                            }))
        << "restic ls did not list " << s.snapshotPath.toStdString();

    auto restore = std::make_shared<CloudRetore>(timeNow(), snapshot.paths, QString(), s.target,
                                                 uuid(), snapshot.shortId, ResticProgress{}, 0);
    ASSERT_TRUE(awaitDone([&](auto done) { world.controller->addRestoreTask(restore, repo, done); },
                          120000));
    ASSERT_EQ(restore->outcome(), TaskOutcome::Succeeded) << restore->lastError.toStdString();
    EXPECT_EQ(TestEnv::readFile(s.target + s.snapshotPath), "remember the milk");

    // A plan with the repository's retention rules: a backup, then restic's
    // dry run, forget and prune, all as a scheduled run starts them.
    RepositoryHealth health;
    health.repoUid = repo.uid;
    RetentionRules keepOne;
    keepOne.keepLast = 1;
    health.retention = keepOne;
    ASSERT_TRUE(world.controller->saveHealth(health));
    Plan plan;
    plan.id = uuid();
    plan.name = "Nightly";
    plan.repoUid = repo.uid;
    plan.paths = {s.data};
    plan.applyRetention = true;
    ASSERT_EQ(world.controller->savePlan(plan).error(), "");
    PlanRunner runner(*world.controller);
    PlanRun ran;
    QObject::connect(&runner, &PlanRunner::ended, &runner,
                     [&](const QString&, const PlanRun& r) { ran = r; });
    ASSERT_EQ(runner.start(plan.id, {.scheduled = true}).error(), "");
    ASSERT_TRUE(spinUntil([&] { return ran.endedAt != 0; }, 180000));
    ASSERT_EQ(ran.outcome, TaskOutcome::Succeeded) << ran.message.toStdString();
    EXPECT_TRUE(ran.message.contains("1 old snapshot removed")) << ran.message.toStdString();
}

} // namespace

TEST(Secrets, PasswordsStayInTheKeychainAndInResticsEnvironment) {
    QElapsedTimer clock;
    clock.start();
    // The session's own HOME holds the keyring's files; the world below gets
    // a HOME of its own.
    const QString sessionHome = qEnvironmentVariable("HOME");
    const QString keyringDir =
        QDir::cleanPath(qEnvironmentVariable("XDG_DATA_HOME", sessionHome + "/.local/share") +
                        QStringLiteral("/keyrings"));
    QTemporaryDir captureDir;
    ASSERT_TRUE(captureDir.isValid());

    AppWorld world;
    const QString worldRoot = QFileInfo(world.env.home()).path();
    Session s;
    s.data = world.env.makeDir("data");
    s.target = world.env.makeDir("restored");
    TestEnv::writeFile(s.data + "/note.txt", "remember the milk");
    TestEnv::writeFile(s.data + "/sub/list.txt", "eggs\nflour\n");
    const QString served = world.env.makeDir("served");
    RcloneServer server(QStringLiteral("sftp"), served, QStringLiteral("u"),
                        QString::fromLatin1(kSftpPassword));
    // The server is the test's, not the program's: it gets the password on
    // its command line, so its tree is left out of the sampling.
    ASSERT_TRUE(server.isReady()) << masked(server.log().toUtf8());

    std::vector<ChildSampler::Sample> samples;
    long sweeps = 0;
    {
        ConsoleCapture console(captureDir.path());
        ChildSampler sampler({static_cast<pid_t>(server.pid())});
        runSession(world, s, server.port());
        sampler.stop();
        console.restore();
        samples = sampler.samples();
        sweeps = sampler.sweeps();
    }
    const QByteArray consoleOut = TestEnv::readFile(captureDir.path() + "/stdout.txt");
    const QByteArray consoleErr = TestEnv::readFile(captureDir.path() + "/stderr.txt");
    if (HasFailure()) {
        // The messages of the failed checks went to the captured console.
        std::fprintf(stderr, "---- captured stdout ----\n%s\n---- captured stderr ----\n%s\n",
                     masked(consoleOut).c_str(), masked(consoleErr).c_str());
        return;
    }
    EXPECT_TRUE(QFile::exists(served + "/backups/config"))
        << "the repository is not on the SFTP server";

    // ---- the command lines and environments of every child ----
    const pid_t self = ::getpid();
    std::set<pid_t> resticPids; // restic, and what it forked before an exec
    for (const auto& sample : samples) {
        if (sample.comm == "restic")
            resticPids.insert(sample.pid);
    }
    std::set<pid_t> processes, programRclone, resticRclone, resticWithPassword;
    for (const auto& sample : samples) {
        processes.insert(sample.pid);
        const std::string who = sample.comm + " (" + std::to_string(sample.pid) + ")";
        EXPECT_FALSE(holdsAny(bytesOf(sample.cmdline)))
            << "a password on the command line of " << who << ": "
            << masked(bytesOf(sample.cmdline));
        const bool rclone = sample.comm == "rclone";
        const bool restic = sample.comm == "restic";
        if (rclone && sample.parent == self)
            programRclone.insert(sample.pid);
        if (rclone && resticPids.count(sample.parent))
            resticRclone.insert(sample.pid);
        for (const std::string& entry : sample.environment()) {
            const QByteArray e = bytesOf(entry);
            if (restic && e == "RESTIC_PASSWORD=" + kRepoPassword) {
                resticWithPassword.insert(sample.pid);
                continue;
            }
            EXPECT_FALSE(holdsAny(e))
                << "a password in the environment of " << who << ": " << masked(e);
            if (rclone) {
                EXPECT_FALSE(e.startsWith("RESTIC_PASSWORD="))
                    << "restic's password reached " << who << ": " << masked(e);
            }
        }
    }
    // The sampling saw what it is meant to watch.
    EXPECT_FALSE(programRclone.empty()) << "no rclone of the program was sampled";
    EXPECT_FALSE(resticWithPassword.empty()) << "no restic with its password was sampled";
    EXPECT_FALSE(resticRclone.empty()) << "no rclone started by restic was sampled";

    // ---- the console and the log ----
    EXPECT_FALSE(consoleOut.isEmpty()) << "nothing was printed: the capture saw nothing";
    for (const Secret& secret : kSecrets) {
        EXPECT_FALSE(holds(consoleOut, secret.clear)) << secret.name << " on standard output";
        EXPECT_FALSE(holds(consoleErr, secret.clear)) << secret.name << " on standard error";
    }
    const QString logFile = world.env.home() + "/.config/Kestrune/logs/kestrune.log";
    const QByteArray log = TestEnv::readFile(logFile);
    if (KsLogger::enabled()) {
        EXPECT_TRUE(log.contains("init --json"))
            << "the log at " << logFile.toStdString() << " does not show the run";
    }
    for (const Secret& secret : kSecrets)
        EXPECT_FALSE(holds(log, secret.clear)) << secret.name << " in the log";

    // ---- the store ----
    const QStringList boxes =
        QDir(world.storeDir).entryList({QStringLiteral("*.nest")}, QDir::Files);
    EXPECT_TRUE(boxes.contains("registorybox.nest") || boxes.contains("registoryBox.nest"))
        << boxes.join(' ').toStdString();
    for (const QString& box : boxes) {
        for (const Secret& secret : kSecrets)
            EXPECT_FALSE(holds(TestEnv::readFile(world.storeDir + "/" + box), secret.clear))
                << secret.name << " in the store box " << box.toStdString();
    }

    // ---- rclone's configuration: the obscured form only ----
    const QString config = QString::fromUtf8(TestEnv::readFile(world.env.configFile()));
    const QRegularExpressionMatch pass =
        QRegularExpression(QStringLiteral("(?m)^pass = (\\S+)$")).match(config);
    ASSERT_TRUE(pass.hasMatch()) << "no pass line in " << world.env.configFile().toStdString();
    const QString obscured = pass.captured(1);
    EXPECT_FALSE(obscured.toUtf8() == kSftpPassword) << "the configuration holds the clear text";
    EXPECT_TRUE(rcloneOk({"reveal", "--", obscured}).trimmed().toUtf8() == kSftpPassword)
        << "the pass line is not the obscured SFTP password";

    // ---- every file of both HOMEs and of the world's folders ----
    QStringList keyringFiles;
    int filesRead = 0;
    for (const QString& root : {worldRoot, sessionHome}) {
        for (const QString& file : filesBelow(root)) {
            ++filesRead;
            const QByteArray bytes = TestEnv::readFile(file);
            const bool keyring = isBelow(file, keyringDir);
            if (keyring)
                keyringFiles << QStringLiteral("%1 (%2 bytes)")
                                    .arg(QFileInfo(file).fileName())
                                    .arg(bytes.size());
            for (const Secret& secret : kSecrets) {
                // The keyring daemon encrypts its files: the clear text has
                // no business there either.
                EXPECT_FALSE(holds(bytes, secret.clear))
                    << secret.name << " in " << file.toStdString()
                    << (keyring ? " (the keyring stores it in the clear)" : "");
            }
        }
    }

    // Where the secrets were, for whoever reads the run.
    int obscuredOnCommandLines = 0;
    for (const auto& sample : samples) {
        if (bytesOf(sample.cmdline).contains(obscured.toUtf8()))
            ++obscuredOnCommandLines;
    }
    EXPECT_EQ(obscuredOnCommandLines, 0) << "the obscured SFTP password was on a command line";
    std::printf("sampled %ld sweeps, %zu processes: %zu rclone of the program, %zu rclone of "
                "restic, %zu restic (%zu with RESTIC_PASSWORD in their environment)\n"
                "files read: %d; keyring files: %s\n"
                "the obscured SFTP password was on %d sampled command lines\n"
                "session took %lld ms\n",
                sweeps, processes.size(), programRclone.size(), resticRclone.size(),
                resticPids.size(), resticWithPassword.size(), filesRead,
                qPrintable(keyringFiles.join(", ")), obscuredOnCommandLines,
                static_cast<long long>(clock.elapsed()));
}

// ---- every add form, every kind of secret ----

namespace {

// The parameter names rclone keeps secrets under, as the forms send them.
const QStringList kSecretKeys{"pass", "password",     "config_password", "secret_access_key",
                              "key",  "api_key",      "token",           "config_login_token",
                              "2fa",  "client_secret"};

// A provider tile of the add page, with the values typed into its form.
struct FormCase {
    QString key;
    ProviderEntry entry;
    QList<std::pair<QLineEdit*, QString>> typed; // filled once the form exists
    QList<QByteArray> secrets;                   // what went into hidden fields
    QString remote;
    bool created = false;
};

// What rclone reveal makes of text, or "" when it is no obscured value.
QByteArray revealed(const QString& text) {
    QProcess p;
    p.setProgram(TestEnv::resourcesDir() + QStringLiteral("/rclone"));
    p.setArguments({QStringLiteral("reveal"), QStringLiteral("--"), text});
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return p.readAllStandardOutput().trimmed();
}

bool mayBeObscured(const QString& text) {
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{22,}$"));
    return alphabet.match(text).hasMatch();
}

} // namespace

// Each tile that adds a remote without the browser, filled as a person would
// (every hidden field with a secret of its own) and sent through the real
// add path with the real rclone. No command line of any child may hold a
// secret, in the clear or obscured, nor a secret parameter at all; rclone's
// configuration must still end up with each one.
TEST(Secrets, NoAddFormPutsASecretOnAnyCommandLine) {
    AppWorld world;
    // PikPak, SugarSync and IDrive ask their services while they are set up; every
    // connection beyond 127.0.0.1 goes to a closed port instead.
    const char* proxies[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
    std::vector<std::unique_ptr<ScopedEnvVar>> noNetwork;
    for (const char* name : proxies)
        noNetwork.push_back(std::make_unique<ScopedEnvVar>(name, QByteArray("http://127.0.0.1:9")));
    noNetwork.push_back(std::make_unique<ScopedEnvVar>("NO_PROXY", std::nullopt));
    noNetwork.push_back(std::make_unique<ScopedEnvVar>("no_proxy", std::nullopt));
    QTemporaryDir captureDir;
    ASSERT_TRUE(captureDir.isValid());

    QList<FormCase> cases;
    const std::pair<const ProviderTable*, QStringList> sections[] = {
        {&cloudProviders(), AddCloudPage::cloudKeys()},
        {&s3Providers(), AddCloudPage::s3Keys()},
        {&webdavProviders(), AddCloudPage::webdavKeys()}};
    for (const auto& [table, keys] : sections) {
        for (const QString& key : keys) {
            const ProviderEntry* entry = findProvider(*table, key);
            ASSERT_TRUE(entry) << key.toStdString();
            if (getAuthType(*entry) == AuthType::OAuth)
                continue; // no secret of ours: the browser hands rclone its token
            cases << FormCase{key, *entry, {}, {}, {}, false};
        }
    }
    ASSERT_GE(cases.size(), 20);

    std::vector<ChildSampler::Sample> samples;
    {
        ConsoleCapture console(captureDir.path());
        ChildSampler sampler;
        for (FormCase& c : cases) {
            SCOPED_TRACE(c.key.toStdString());
            RemoteForm form(world.services.remotes, c.key, c.entry);
            int n = 0;
            for (QLineEdit* field : form.findChildren<QLineEdit*>()) {
                ++n;
                if (field->echoMode() == QLineEdit::Password) {
                    // Distinct per field and form, never a part of another.
                    const QByteArray secret =
                        "Sx" + c.key.toUtf8() + "-" + QByteArray::number(n) + "-q7Rk2Zt";
                    c.secrets << secret;
                    field->setText(QString::fromUtf8(secret));
                } else if (field == form.fields().host) {
                    field->setText(QStringLiteral("127.0.0.1"));
                } else if (field == form.fields().url) {
                    field->setText(QStringLiteral("http://127.0.0.1:9/dav/files/ann"));
                } else if (field == form.fields().name && form.kind() == AuthType::SecretKey) {
                    field->setText(QStringLiteral("t"));
                } else if (field == form.fields().user || field == form.fields().accessKey) {
                    field->setText(QStringLiteral("ann"));
                }
            }
            ASSERT_FALSE(c.secrets.isEmpty()) << "a form without a hidden field";
            c.remote = form.request().name;
            form.submit(nullptr);
            ASSERT_TRUE(spinUntil([&] { return !form.isBusy(); }, 60000)) << "never finished";
            c.created = form.message().isEmpty();
        }
        sampler.stop();
        console.restore();
        samples = sampler.samples();
    }
    QList<QByteArray> secrets;
    for (const FormCase& c : cases)
        secrets << c.secrets;
    auto anySecretIn = [&](const QByteArray& bytes) {
        return std::any_of(secrets.begin(), secrets.end(),
                           [&](const QByteArray& s) { return holds(bytes, s); });
    };

    // Each went through, but those that must reach their service (or decode
    // a login token, which is made up here).
    const QStringList needService{"jottacloud", "pikpak", "sugarsync", "IDrive"};
    for (const FormCase& c : cases)
        EXPECT_EQ(c.created, !needService.contains(c.key)) << c.key.toStdString();

    // ---- the command lines, and the environments ----
    QSet<QString> tokens;
    int servers = 0;
    for (const auto& sample : samples) {
        const std::string who = sample.comm + " (" + std::to_string(sample.pid) + ")";
        const std::vector<std::string> args = sample.arguments();
        if (sample.comm == "rclone" && args.size() > 1 && args[1] == "rcd")
            ++servers;
        for (const std::string& arg : args) {
            const QByteArray a = bytesOf(arg);
            EXPECT_FALSE(anySecretIn(a)) << "a secret on the command line of " << who;
            const QString text = QString::fromUtf8(a);
            const QString key = text.section(QLatin1Char('='), 0, 0);
            EXPECT_FALSE(text.contains(QLatin1Char('=')) && kSecretKeys.contains(key))
                << "a secret parameter on the command line of " << who << ": " << key.toStdString()
                << "=...";
            tokens << text;
            if (text.contains(QLatin1Char('=')))
                tokens << text.section(QLatin1Char('='), 1);
        }
        for (const std::string& entry : sample.environment())
            EXPECT_FALSE(anySecretIn(bytesOf(entry))) << "a secret in the environment of " << who;
    }
    EXPECT_GE(servers, 1) << "no rclone of the add path was sampled";
    // Obscured values are random each time; what matters is that none of
    // them reveals a secret.
    for (const QString& token : tokens) {
        if (!mayBeObscured(token))
            continue;
        const QByteArray clear = revealed(token);
        EXPECT_FALSE(!clear.isEmpty() && secrets.contains(clear))
            << "an obscured secret on a command line: " << token.toStdString();
    }

    // ---- the console: rclone's error answers repeat the request ----
    const QByteArray consoleOut = TestEnv::readFile(captureDir.path() + "/stdout.txt");
    const QByteArray consoleErr = TestEnv::readFile(captureDir.path() + "/stderr.txt");
    EXPECT_FALSE(anySecretIn(consoleOut)) << "a secret on standard output";
    EXPECT_FALSE(anySecretIn(consoleErr)) << "a secret on standard error";

    // ---- rclone's configuration holds each one, clear or obscured ----
    const QJsonObject dump =
        QJsonDocument::fromJson(rcloneOk({"config", "dump"}).toUtf8()).object();
    for (const FormCase& c : cases) {
        if (!c.created)
            continue;
        const QJsonObject section = dump[c.remote].toObject();
        ASSERT_FALSE(section.isEmpty()) << c.remote.toStdString() << " is not configured";
        for (const QByteArray& secret : c.secrets) {
            bool kept = false;
            for (auto it = section.begin(); it != section.end() && !kept; ++it) {
                const QByteArray value = it.value().toString().toUtf8();
                kept = value == secret || (kSecretKeys.contains(it.key()) &&
                                           revealed(it.value().toString()) == secret);
            }
            EXPECT_TRUE(kept) << c.remote.toStdString() << " does not keep "
                              << secret.toStdString();
        }
    }
}
