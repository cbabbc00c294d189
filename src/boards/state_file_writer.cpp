/*
 * Runs the state file writes on a fixed set of threads. Request puts a file at most once into a
 * FIFO queue, mirrored by a set. Each thread takes the first waiting file that no thread writes
 * now, marks it as being written, and writes it without the lock. Remove drops a waiting request
 * and waits until no thread writes the file.
 */
#include "boards/state_file_writer.h"

#include <algorithm>

#include "base/function_thread.h"
#include "base/log.h"

namespace {

// Printing a document and writing it take little stack.
constexpr int kStackSizeClass = 0;
// As the boards' passes, which wrote the files before: below normal, the
// writes fall behind whenever the machine is busy.
constexpr int kPriority = 2;

}  // namespace

CStateFileWriter::CStateFileWriter(int threads) {
    for (int i = 0; i < threads; ++i) {
        auto thread = std::make_unique<CFunctionThread>(kStackSizeClass, [this] { Run(); });
        if (thread->Start(kPriority) != CThread::kStarted) {
            LogSystemError(0, "CStateFileWriter: writing thread %d did not start", i);
            continue;
        }
        m_threads.push_back(std::move(thread));
    }
}

CStateFileWriter::~CStateFileWriter() {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_threads.clear();
}

CStateFileWriter& CStateFileWriter::Shared() {
    static CStateFileWriter writer(kSharedThreads);
    return writer;
}

void CStateFileWriter::Request(CFile& file) {
    if (m_threads.empty()) {
        file.WriteStateFile();
        return;
    }
    {
        std::lock_guard<std::mutex> locker(m_lock);
        // A file already waiting keeps its place and is not queued twice.
        if (!m_queued.insert(&file).second) return;
        m_queue.push_back(&file);
    }
    m_changed.notify_all();
}

void CStateFileWriter::Remove(CFile& file) {
    std::unique_lock<std::mutex> locker(m_lock);
    // The set mirrors the queue, so find only runs when the file is there.
    if (m_queued.erase(&file) > 0) m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &file));
    m_changed.wait(locker, [&] { return m_writing.count(&file) == 0; });
}

std::deque<CStateFileWriter::CFile*>::iterator CStateFileWriter::NextFree() {
    return std::find_if(m_queue.begin(), m_queue.end(), [this](CFile* file) { return m_writing.count(file) == 0; });
}

void CStateFileWriter::Run() {
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        // A file being written is passed by: with A being written and A, B waiting, this thread
        // takes B.
        m_changed.wait(locker, [this] { return m_stopping || NextFree() != m_queue.end(); });
        if (m_stopping) return;
        const auto next = NextFree();
        CFile* file = *next;
        m_queue.erase(next);
        m_queued.erase(file);
        m_writing.insert(file);
        // A Request for this file during the write queues it again, to be written after this one.
        locker.unlock();
        file->WriteStateFile();
        locker.lock();
        m_writing.erase(file);
        // Wakes the Remove calls that wait and the threads that passed this file by.
        m_changed.notify_all();
    }
}
