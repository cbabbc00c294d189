#include "boards/state_file_writer.h"

#include <algorithm>

#include "base/log.h"
#include "base/thread.h"

namespace {

// Printing a document and writing it take little stack.
constexpr int kStackSizeClass = 0;
// The disk's work waits behind the boards' passes and the links.
constexpr int kPriority = 1;

}  // namespace

class CStateFileWriter::CWriterThread : public CThread {
public:
    explicit CWriterThread(CStateFileWriter& writer) : CThread(kStackSizeClass), m_writer(writer) {}
    ~CWriterThread() override { Stop(); }

protected:
    uint32_t Run() override {
        m_writer.Run();
        return 0;
    }

private:
    CStateFileWriter& m_writer;
};

CStateFileWriter::CStateFileWriter() {
    auto thread = std::make_unique<CWriterThread>(*this);
    if (thread->Start(kPriority) != CThread::kStarted) {
        LogSystemError(0, "CStateFileWriter: the state files' writing thread did not start");
        return;
    }
    m_thread = std::move(thread);
}

CStateFileWriter::~CStateFileWriter() {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.reset();
}

CStateFileWriter& CStateFileWriter::Shared() {
    static CStateFileWriter writer;
    return writer;
}

void CStateFileWriter::Request(CFile& file) {
    if (!m_thread) {
        file.WriteStateFile();
        return;
    }
    {
        std::lock_guard<std::mutex> locker(m_lock);
        if (!m_queued.insert(&file).second) return;
        m_queue.push_back(&file);
    }
    m_changed.notify_all();
}

void CStateFileWriter::Remove(CFile& file) {
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_queued.erase(&file) > 0) m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &file));
    m_changed.wait(locker, [&] { return m_writing != &file; });
}

void CStateFileWriter::Run() {
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        m_changed.wait(locker, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) return;
        CFile* file = m_queue.front();
        m_queue.pop_front();
        m_queued.erase(file);
        m_writing = file;
        locker.unlock();
        file->WriteStateFile();
        locker.lock();
        m_writing = nullptr;
        m_changed.notify_all();
    }
}
