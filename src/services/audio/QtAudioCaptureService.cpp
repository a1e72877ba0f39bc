/*
 * Records the microphone into a WAV file, one Session per recording. startRecording() builds it in
 * m_startingSession and moves it to m_session once samples come or the wait runs out;
 * stopRecording() takes it from there and finishes the file. Qt's signals feed handleAudio(),
 * which meters and writes each buffer, while a timer watches for a stream gone quiet. Since
 * starting can suspend, m_startGeneration tells a resumed start whether it was given up meanwhile.
 * A session that breaks off goes through markStopped() and stays in its member, for the pending
 * start or a later stop to deal with.
 */
#include "services/audio/QtAudioCaptureService.h"

#include "platform/foundation/AppPaths.h"
#include "services/audio/DefaultInputDevice.h"
#include "services/audio/InputLevelMeter.h"
#include "services/audio/WavFileWriter.h"
#include "services/audio/WakeUp.h"
#include "services/observability/QuillaneObservability.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent>
#include <QtEndian>

#include <qcorofuture.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillane {
namespace {

constexpr int sampleRate = 16000;
constexpr int channelCount = 1;

QString alreadyActive()
{
    return QStringLiteral("Recording is already active.");
}
QString noActiveRecording()
{
    return QStringLiteral("No active recording to stop.");
}
QString couldNotStart()
{
    return QStringLiteral("Could not start audio recording.");
}

// Must agree with what WavFileWriter puts in its header: 16-bit samples at the rate and channel
// count the Session passes to it.
QAudioFormat recordingFormat()
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

struct QtAudioCaptureService::Session {
    Session()
        : writer(sampleRate, channelCount)
    {
    }

    std::unique_ptr<QAudioSource> source;
    // Belongs to the source and comes from its start(), so it must not be deleted or used after
    // the source is gone.
    QIODevice *io = nullptr;
    WavFileWriter writer;
    InputLevelMeter meter;
    QElapsedTimer sinceStartCall;
    std::optional<double> firstSampleMs;
    QElapsedTimer sinceLastAudio;
    QTimer stallWatch;
    // The stream ended on its own: the device went away or the file could not be written.
    bool stopped = false;
    bool streamFailed = false;
    QString writeError;
    // Receiver of the audio and state signals; declared last so that it goes
    // first and no signal reaches a half-destroyed session.
    QObject context;
};

QtAudioCaptureService::QtAudioCaptureService(NowProvider nowProvider, QObject *parent)
    : QObject(parent)
    , m_now(nowProvider ? std::move(nowProvider) : NowProvider(&currentDate))
{
}

QtAudioCaptureService::~QtAudioCaptureService()
{
    // Set before anything else, because the event loop turned further down could otherwise begin a
    // new start on a dying service.
    m_ending = true;
    // A start still waiting is abandoned: it wakes to find its generation
    // gone by and touches nothing of the service.
    ++m_startGeneration;
    m_startPending = false;
    settleStart();
    // Taken out of the members before they go: Qt 6.4's QAudioSource turns
    // the event loop as it is destroyed, and whatever that resumes (the
    // abandoned start among them) must find no session here, nor one half
    // destroyed.
    std::unique_ptr<Session> starting = std::move(m_startingSession);
    std::unique_ptr<Session> running = std::move(m_session);
    // Neither was handed to anyone, and nobody would find either again: no
    // file may remain of them.
    for (Session *session : {starting.get(), running.get()}) {
        if (session) {
            session->source->stop();
            session->writer.discard();
        }
    }
    starting.reset();
    running.reset();
}

double QtAudioCaptureService::normalizedLevel(float decibels)
{
    return InputLevelMeter::normalizedLevel(decibels);
}

// A session that broke off remains in m_session so that stopRecording() can fetch it, but it no
// longer counts as recording.
bool QtAudioCaptureService::isRecording() const
{
    return m_session && !m_session->stopped && m_session->source->state() != QAudio::StoppedState;
}

QCoro::Task<void> QtAudioCaptureService::startRecording()
{
    // Asked for from the event loop the service's own end turns.
    if (m_ending) {
        throw OperationCancelled();
    }
    if (isRecording() || m_startPending) {
        throw QuillaneError::invalidState(alreadyActive());
    }
    m_startPending = true;
    // This start's ticket. If it is 1 and a stop raises the member to 2, the start wakes, sees the
    // difference and throws without touching the service.
    const quint64 generation = ++m_startGeneration;
    // The service may be destroyed while this coroutine is suspended; the pointer then reads null.
    QPointer<QtAudioCaptureService> self(this);
    QElapsedTimer sinceCall;
    sinceCall.start();

    // Whatever way this start ends, a session it did not hand over is removed.
    struct StartGuard {
        QPointer<QtAudioCaptureService> service;
        quint64 generation;
        ~StartGuard()
        {
            // After a handover m_startingSession is empty, so only the pending flag is cleared.
            // After an abandonment the generation differs, and whatever the members hold by then
            // may belong to a newer start.
            if (service && service->m_startGeneration == generation) {
                service->m_startPending = false;
                if (service->m_startingSession) {
                    service->m_startingSession->source->stop();
                    service->m_startingSession->writer.discard();
                    service->m_startingSession.reset();
                }
            }
        }
    } guard{self, generation};

    auto abandoned = [&] { return !self || self->m_startGeneration != generation; };

    QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) {
        throw QuillaneError::processFailed(couldNotStart());
    }
    std::optional<QByteArray> defaultSource;
    // With a single input there is nothing to choose, so the query and its wait are skipped.
    if (inputs.size() > 1) {
        // Run on a pool thread because the query blocks, for up to a second here.
        defaultSource = co_await QtConcurrent::run(queryDefaultSourceName, defaultSourceQueryWait);
        if (abandoned()) {
            throw OperationCancelled();
        }
        // Read again, as devices may have come or gone during the wait.
        inputs = QMediaDevices::audioInputs();
    }
    const QAudioDevice device = chooseInputDevice(inputs, defaultSource);
    const QAudioFormat format = recordingFormat();
    if (device.isNull() || !device.isFormatSupported(format)) {
        throw QuillaneError::processFailed(couldNotStart());
    }

    const QString folder = AppPaths::temporaryFolder();
    if (folder.isEmpty()) {
        throw QuillaneError::processFailed(
            QStringLiteral("Could not create the recording file: no private temporary folder is available."));
    }
    const QString path = folder + QStringLiteral("/quillane-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".wav");

    auto session = std::make_unique<Session>();
    // Copies the running timer, so that the first-sample latency counts from the call and includes
    // the time spent on the query.
    session->sinceStartCall = sinceCall;
    if (!session->writer.open(path)) {
        throw QuillaneError::processFailed(QStringLiteral("Could not create the recording file: ")
                                           + session->writer.errorString());
    }
    session->source = std::make_unique<QAudioSource>(device, format);
    Session *const raw = session.get();
    // Stored before the stream starts, so that the guard, a stop or the destructor can find it
    // from now on. The Session itself does not move, which keeps raw valid here and at the later
    // handover.
    m_startingSession = std::move(session);
    raw->io = raw->source->start();
    if (raw->io == nullptr || raw->source->error() != QAudio::NoError || raw->source->state() == QAudio::StoppedState) {
        throw QuillaneError::processFailed(couldNotStart());
    }
    connectSession(raw);

    // Announce the recording only once the microphone delivers, so that the
    // user does not start speaking into a stream that is still opening.
    if (!raw->firstSampleMs && !raw->stopped) {
        WakeUp wake;
        // Points into this coroutine's frame, so it must be cleared before wake goes out of scope:
        // settleStart() does that when it triggers, and the line after the wait does it for a
        // timeout.
        m_startWake = &wake;
        // The query has used up part of the same allowance: 300 ms spent there leave 1700 ms, and
        // a negative rest becomes 0.
        const auto left =
            std::max(std::chrono::milliseconds(0), firstSamplesWait - std::chrono::milliseconds(sinceCall.elapsed()));
        // Running out of time is no failure. The recording then begins without a first-sample
        // time, and the stall watch decides whether the microphone is dead.
        co_await wake.wait(left);
        if (abandoned()) {
            throw OperationCancelled();
        }
        m_startWake = nullptr;
    }
    // The wake-up does not say why it came; these two fields tell a failed stream or file from
    // arriving samples.
    if (raw->streamFailed) {
        throw QuillaneError::processFailed(couldNotStart());
    }
    if (!raw->writeError.isEmpty()) {
        throw QuillaneError::processFailed(QStringLiteral("Could not save the audio recording: ") + raw->writeError);
    }

    // Without any audio so far the stall limit counts from here, which gives a slow microphone
    // another 1.5 s.
    if (!raw->sinceLastAudio.isValid()) {
        raw->sinceLastAudio.start();
    }
    raw->stallWatch.start();

    m_maxInputLevelDuringSession = 0;
    m_recordingStartedAt = m_now();
    // From here isRecording() can be true; the guard finds nothing left to remove.
    m_session = std::move(m_startingSession);
    m_lastStartLatencyMs = raw->firstSampleMs;
    m_lastDevice = device;

    Metadata metadata{{QStringLiteral("device"), device.description()}};
    if (raw->firstSampleMs) {
        metadata.insert(QStringLiteral("first_sample_ms"), *raw->firstSampleMs);
    }
    QuillaneObservability::log(TelemetryLevel::debug, QStringLiteral("audio_capture_started"), std::nullopt, metadata);
}

QCoro::Task<AudioRecording> QtAudioCaptureService::stopRecording()
{
    if (m_startPending) {
        // Stopping a start that has not delivered yet abandons it: a microphone
        // left running behind the caller's back would be worse than an error.
        ++m_startGeneration;
        m_startPending = false;
        if (m_startingSession) {
            m_startingSession->source->stop();
            m_startingSession->writer.discard();
            m_startingSession.reset();
        }
        settleStart();
    }
    if (!m_session) {
        throw QuillaneError::invalidState(noActiveRecording());
    }
    // Out of the member at once, so isRecording() is false even if a later step throws. The local
    // owner destroys the session on every way out.
    std::unique_ptr<Session> session = std::move(m_session);
    // Read before the last audio is drained and the file finished, so that this work does not
    // lengthen the duration.
    const Date now = m_now();
    const std::optional<Date> startedAt = m_recordingStartedAt;
    m_recordingStartedAt.reset();

    if (!session->stopped) {
        // What Qt has already taken from the server belongs to the recording.
        handleAudio(session.get(), session->io->readAll());
        // Set only after the drain, because handleAudio() ignores a stopped session.
        session->stopped = true;
    }
    session->source->stop();

    double duration = std::max(0.0, session->writer.durationSeconds());
    if (startedAt) {
        // The longer of file and clock wins: 4.8 s written in 5.0 s gives 5.0, while 5.2 s
        // written, counting audio from before the announcement, gives 5.2.
        duration = std::max(duration, std::max(0.0, now - *startedAt));
    }
    const double level = normalizedLevel(session->meter.takeAveragePowerDb());
    // The highest averaged reading, not the loudest sample. The last reading covers what arrived
    // since the meter was last polled.
    const double peak = std::max(level, m_maxInputLevelDuringSession);

    // A write error gives up the whole file, whereas a session whose stream failed is still
    // finished and returned with what it has.
    if (!session->writeError.isEmpty()) {
        session->writer.discard();
        throw QuillaneError::processFailed(QStringLiteral("Could not save the audio recording: ")
                                           + session->writeError);
    }
    if (!session->writer.finish()) {
        const QString reason = session->writer.errorString();
        session->writer.discard();
        throw QuillaneError::processFailed(QStringLiteral("Could not save the audio recording: ") + reason);
    }
    // The writer's destructor closes but does not delete, so the file outlives the session and
    // passes to the caller.
    co_return AudioRecording(QUrl::fromLocalFile(session->writer.path()), duration, peak);
}

double QtAudioCaptureService::currentInputLevel()
{
    if (!isRecording()) {
        return 0;
    }
    // Reading empties the meter, so the time between two calls is the span averaged. The maximum
    // is kept because stopRecording() sees only the final span.
    const double level = normalizedLevel(m_session->meter.takeAveragePowerDb());
    m_maxInputLevelDuringSession = std::max(m_maxInputLevelDuringSession, level);
    return level;
}

void QtAudioCaptureService::connectSession(Session *session)
{
    connect(session->io, &QIODevice::readyRead, &session->context, [this, session] {
        if (!session->stopped) {
            handleAudio(session, session->io->readAll());
        }
    });
    // A quarter of the limit, 375 ms, so a loss is noticed roughly 1.5 to 1.9 s after the last
    // audio.
    session->stallWatch.setInterval(stallLimit / 4);
    connect(&session->stallWatch, &QTimer::timeout, &session->context, [this, session] { checkForStall(session); });
    connect(session->source.get(), &QAudioSource::stateChanged, &session->context,
            [this, session](QAudio::State state) {
                // A stop without an error is one made through source->stop(), not a lost device.
                if (state == QAudio::StoppedState && session->source->error() != QAudio::NoError && !session->stopped) {
                    session->streamFailed = true;
                    markStopped(session, QStringLiteral("the input device stopped delivering audio"));
                }
            });
}

void QtAudioCaptureService::handleAudio(Session *session, const QByteArray &data)
{
    if (data.isEmpty() || session->stopped) {
        return;
    }
    session->sinceLastAudio.start();
    if (!session->firstSampleMs) {
        session->firstSampleMs = double(session->sinceStartCall.nsecsElapsed()) / 1e6;
        // Only a session still starting has a coroutine waiting for its first samples.
        if (session == m_startingSession.get()) {
            settleStart();
        }
    }
    // Samples arrive in the host's byte order; the file and the meter want them little-endian.
    std::vector<qint16> samples(std::size_t(data.size()) / sizeof(qint16));
    // Copied because the byte array need not be aligned for qint16. The division above leaves an
    // odd last byte out of the meter.
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(qint16));
    // The meter calculates with host-order values, so it must read them before the swap below.
    session->meter.accumulate(samples.data(), samples.size());
    bool written;
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (qint16 &sample : samples) {
            sample = qToLittleEndian(sample);
        }
        written = session->writer.append(reinterpret_cast<const char *>(samples.data()),
                                         qint64(samples.size() * sizeof(qint16)));
    } else {
        written = session->writer.append(data.constData(), data.size());
    }
    if (!written) {
        session->writeError = session->writer.errorString();
        markStopped(session, QStringLiteral("the recording file could not be written"));
    }
}

void QtAudioCaptureService::checkForStall(Session *session)
{
    if (session->stopped) {
        return;
    }
    // Take what is waiting first: a busy event loop is not a dead microphone.
    handleAudio(session, session->io->readAll());
    // The drain may have restarted the timer or stopped the session on a write error, so both are
    // checked afterwards.
    if (!session->stopped && session->sinceLastAudio.elapsed() >= stallLimit.count()) {
        session->streamFailed = true;
        markStopped(session, QStringLiteral("the input device stopped delivering audio"));
    }
}

void QtAudioCaptureService::markStopped(Session *session, const QString &reason)
{
    // Set before source->stop(), so that signals raised by stopping are ignored. The session is
    // not destroyed here, since callers up the stack still use it.
    session->stopped = true;
    session->stallWatch.stop();
    session->source->stop();
    QuillaneObservability::log(TelemetryLevel::error, QStringLiteral("audio_capture_interrupted"), reason,
                               {{QStringLiteral("recorded_seconds"), session->writer.durationSeconds()}});
    // Wakes the pending start now, so that it reports the failure without waiting out its time.
    if (session == m_startingSession.get()) {
        settleStart();
    }
}

void QtAudioCaptureService::settleStart()
{
    if (m_startWake != nullptr) {
        // Only queues the resumption, so the coroutine never runs inside this call. The pointer is
        // dropped because its target dies once that coroutine moves on.
        m_startWake->trigger();
        m_startWake = nullptr;
    }
}

} // namespace quillane
