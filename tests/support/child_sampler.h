#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

// Watches every process below this one from a thread of its own, every
// millisecond or so, and keeps each distinct command line and environment it
// reads from /proc. For tests that must know what a tool was handed, also
// tools the program's tools start (the rclone that restic runs).
class ChildSampler {
public:
    struct Sample {
        pid_t pid = 0;
        pid_t parent = 0;
        std::string comm;    // the name the process ran under when read
        std::string cmdline; // the arguments, NUL-separated as the kernel keeps them
        std::string environ; // the entries, NUL-separated

        bool operator<(const Sample& o) const {
            return std::tie(pid, parent, comm, cmdline, environ) <
                   std::tie(o.pid, o.parent, o.comm, o.cmdline, o.environ);
        }
        std::vector<std::string> arguments() const { return split(cmdline); }
        std::vector<std::string> environment() const { return split(environ); }
    };

    // Processes in the trees below any of skipped are left out (a server the
    // test itself started, say).
    explicit ChildSampler(std::set<pid_t> skipped = {}) : m_skipped(std::move(skipped)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~ChildSampler() { stop(); }
    ChildSampler(const ChildSampler&) = delete;
    ChildSampler& operator=(const ChildSampler&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<Sample> samples() const {
        std::lock_guard lock(m_mutex);
        return {m_samples.begin(), m_samples.end()};
    }
    long sweeps() const { return m_sweeps; }

    static std::string readProc(const std::string& path) {
        std::string out;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return out;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return out;
    }

private:
    static std::vector<std::string> split(const std::string& s) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < s.size()) {
            size_t end = s.find('\0', start);
            if (end == std::string::npos)
                end = s.size();
            parts.push_back(s.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    // The children of every thread of pid: a child belongs to the thread
    // that forked it, and Go starts its children from any of its threads.
    static std::vector<pid_t> childrenOf(pid_t pid) {
        std::vector<pid_t> out;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* dir = ::opendir(tasks.c_str());
        if (!dir)
            return out;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            const std::string list = readProc(tasks + "/" + e->d_name + "/children");
            size_t pos = 0;
            while (pos < list.size()) {
                size_t end = list.find(' ', pos);
                if (end == std::string::npos)
                    end = list.size();
                if (end > pos)
                    out.push_back(static_cast<pid_t>(std::stol(list.substr(pos, end - pos))));
                pos = end + 1;
            }
        }
        ::closedir(dir);
        return out;
    }

    void sampleTree(pid_t pid) {
        for (pid_t child : childrenOf(pid)) {
            if (m_skipped.count(child))
                continue;
            const std::string base = "/proc/" + std::to_string(child);
            Sample s;
            s.pid = child;
            s.parent = pid;
            s.comm = readProc(base + "/comm");
            s.cmdline = readProc(base + "/cmdline");
            s.environ = readProc(base + "/environ");
            // An exec between the reads would pair one program's name with
            // another's arguments: such a reading is dropped, the next sweep
            // reads it again.
            if (!s.comm.empty() && readProc(base + "/comm") == s.comm) {
                if (!s.comm.empty() && s.comm.back() == '\n')
                    s.comm.pop_back();
                std::lock_guard lock(m_mutex);
                m_samples.insert(std::move(s));
            }
            sampleTree(child);
        }
    }

    void loop() {
        const pid_t self = ::getpid();
        while (!m_stop) {
            sampleTree(self);
            ++m_sweeps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::set<pid_t> m_skipped;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sweeps{0};
    mutable std::mutex m_mutex;
    std::set<Sample> m_samples;
    std::thread m_thread;
};
