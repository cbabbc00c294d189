#pragma once
// The thread that writes the boards' state files. A board whose alarms
// changed asks for a write from its pass and goes on; the write (a durable
// replacement of the file: two flushes to the disk) runs here, so no pass
// waits for the disk, and a burst of changes on many boards costs the disk
// one write per board at the disk's own pace: a board asks at most once a
// second, and a board that is still waiting is not queued again, so what
// waits is at most one entry per board and never a document. The board
// prints its document when its turn comes, with everything that changed
// until then.
//
// Threads: Request and Remove from any thread but the writer's; the
// writes run on the writer's own thread (CFile::WriteStateFile).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_set>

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

    CStateFileWriter();
    // Stops the thread; every file must have been removed.
    ~CStateFileWriter();
    CStateFileWriter(const CStateFileWriter&) = delete;
    CStateFileWriter& operator=(const CStateFileWriter&) = delete;

    // The process's writer, made at first use.
    static CStateFileWriter& Shared();

    // The file's WriteStateFile runs on the writer's thread after those
    // asked for before; nothing when it already waits. Without the thread
    // (it did not start) the write runs at once, on the caller's thread.
    void Request(CFile& file);
    // No write of the file follows; one that runs is waited for. The file
    // may go away afterwards.
    void Remove(CFile& file);

private:
    class CWriterThread;

    // The thread's loop.
    void Run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CFile*> m_queue;
    std::unordered_set<CFile*> m_queued;
    CFile* m_writing = nullptr;
    bool m_stopping = false;
    std::unique_ptr<CThread> m_thread;
};
