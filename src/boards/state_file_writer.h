#pragma once
// The threads that write the boards' state files. A board whose alarms
// changed asks for a write from its pass and goes on; the write (a durable
// replacement of the file: two flushes to the disk) runs here, so no pass
// waits for the disk, and a burst of changes on many boards costs the disk
// one write per board at the disk's own pace: a board asks at most once a
// second, and a board that is still waiting is not queued again, so what
// waits is at most one entry per board and never a document. The board
// prints its document when its turn comes, with everything that changed
// until then. A few writes run at the same time, so that their flushes to
// the disk are shared; one file is never written by two threads at once.
//
// Threads: Request and Remove from any thread but the writer's; the
// writes run on the writer's own threads (CFile::WriteStateFile).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

class CThread;

class CStateFileWriter {
public:
    // What owns a state file.
    class CFile {
    public:
        // Writes the file when it has changes; on the writer's thread.
        virtual void WriteStateFile() = 0;

    protected:
        ~CFile() = default;
    };

    // Writes that run at the same time in the shared writer.
    static constexpr int kSharedThreads = 4;

    explicit CStateFileWriter(int threads);
    // Stops the threads; every file must have been removed.
    ~CStateFileWriter();
    CStateFileWriter(const CStateFileWriter&) = delete;
    CStateFileWriter& operator=(const CStateFileWriter&) = delete;

    // The process's writer, made at first use.
    static CStateFileWriter& Shared();

    // The file's WriteStateFile runs on the writer's thread after those
    // asked for before; nothing when it already waits. Without a thread
    // (none started) the write runs at once, on the caller's thread.
    void Request(CFile& file);
    // No write of the file follows; one that runs is waited for. The file
    // may go away afterwards.
    void Remove(CFile& file);

private:
    // A thread's loop.
    void Run();
    // The first waiting file that no thread writes now (lock held); the
    // queue's end when there is none.
    std::deque<CFile*>::iterator NextFree();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CFile*> m_queue;
    std::unordered_set<CFile*> m_queued;
    std::unordered_set<CFile*> m_writing;
    bool m_stopping = false;
    std::vector<std::unique_ptr<CThread>> m_threads;
};
