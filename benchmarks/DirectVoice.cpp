/*
 * Runs a call's sound on two threads that meet in one Voice. PulseAudio's mainloop thread calls
 * onCaptured, which cuts the microphone's pieces into 10 ms frames for sendFrame to process,
 * encode and send, and onRoom, which shows each block to the echo canceller and then plays it. The
 * receiving thread decodes packets into the queue that onRoom empties. Processing, codec and
 * socket must be ready before either thread starts; runDirectVoice keeps that order, then sleeps
 * until the time is up.
 */
#include "DirectVoice.h"

#include "audio/MicrophoneSettings.h"

#include <opus.h>
#include <pulse/pulseaudio.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = kRate / 100; // 10 ms, what voice processing and the encoder take
constexpr size_t kRtpHeader = 12;   // sent as zeros: only the size matters here

// Once the threads run, the mainloop thread alone uses `processing`, `encoder` and `captured`, and
// the receiving thread alone uses `decoder`, so `decoded` is the one member that needs the lock.
struct Voice {
    DirectVoiceOptions options;
    std::unique_ptr<webrtc::AudioProcessing> processing;
    OpusEncoder *encoder = nullptr;
    OpusDecoder *decoder = nullptr;
    int socket = -1;
    sockaddr_in peer{};
    std::vector<int16_t> captured; // less than a frame, waiting for the rest
    std::mutex lock;               // guards `decoded`
    std::deque<std::vector<int16_t>> decoded;
};

// Reads exactly kFrame samples, so the caller must have 480 of them ready.
void fillMono(webrtc::AudioFrame &frame, const int16_t *samples)
{
    frame.sample_rate_hz_ = kRate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = kFrame;
    std::memcpy(frame.data_, samples, kFrame * sizeof(int16_t));
}

void sendFrame(Voice &voice, const int16_t *samples)
{
    webrtc::AudioFrame frame;
    fillMono(frame, samples);
    // With echo cancellation on, ProcessStream wants the delay set again before each frame. It
    // rewrites the frame in place, so the encoder below gets the processed samples.
    voice.processing->set_stream_delay_ms(40);
    voice.processing->ProcessStream(&frame);
    unsigned char packet[1500] = {};
    const int size = opus_encode(voice.encoder, frame.data_, kFrame, packet + kRtpHeader, sizeof packet - kRtpHeader);
    // A negative size is an Opus error, and that frame is not sent. The tiny packets Opus makes in
    // silence with DTX on still pass this test.
    if (size > 0)
        sendto(voice.socket, packet, kRtpHeader + size_t(size), 0, reinterpret_cast<sockaddr *>(&voice.peer),
               sizeof voice.peer);
}

void onCaptured(pa_stream *stream, size_t, void *data)
{
    auto &voice = *static_cast<Voice *>(data);
    while (pa_stream_readable_size(stream) > 0) {
        const void *bytes = nullptr;
        size_t size = 0;
        // Size 0 means the buffer is empty, and then there is nothing to drop.
        if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0)
            return;
        // A null pointer with a size is a hole in the recording: its samples are skipped, but it
        // must still be dropped below, or the next peek would return it again.
        if (bytes && voice.options.voiceWork) {
            const auto *samples = static_cast<const int16_t *>(bytes);
            voice.captured.insert(voice.captured.end(), samples, samples + size / sizeof(int16_t));
        }
        pa_stream_drop(stream);
        // Whole frames are sent first and erased together, so the rest moves only once. With 700
        // samples waiting, one frame of 480 goes out and 220 stay for the next piece.
        size_t used = 0;
        for (; voice.captured.size() - used >= kFrame; used += kFrame)
            sendFrame(voice, voice.captured.data() + used);
        voice.captured.erase(voice.captured.begin(), voice.captured.begin() + std::ptrdiff_t(used));
    }
}

void onRoom(pa_stream *stream, size_t bytes, void *data)
{
    auto &voice = *static_cast<Voice *>(data);
    // 480 samples x 2 channels x 2 bytes = 1920 bytes. Only whole blocks are written: a request
    // for 5000 bytes gets two, and the last 1160 are left out of this call.
    constexpr size_t kBlock = kFrame * 2 * sizeof(int16_t); // stereo
    for (; bytes >= kBlock; bytes -= kBlock) {
        std::vector<int16_t> mix(kFrame, 0);
        if (voice.options.voiceWork) {
            {
                // Held only to take a frame, so that the receiving thread does not wait for the
                // echo canceller or the device. With an empty queue, `mix` stays silent.
                std::lock_guard<std::mutex> held(voice.lock);
                if (!voice.decoded.empty()) {
                    mix = std::move(voice.decoded.front());
                    voice.decoded.pop_front();
                }
            }
            // Silence is analysed too, so the echo canceller's reference has a block for each one
            // offered to the output.
            webrtc::AudioFrame frame;
            fillMono(frame, mix.data());
            voice.processing->AnalyzeReverseStream(&frame);
        }
        void *out = nullptr;
        size_t size = kBlock;
        if (pa_stream_begin_write(stream, &out, &size) < 0 || size < kBlock)
            return;
        auto *samples = static_cast<int16_t *>(out);
        for (int i = 0; i < kFrame; ++i)
            samples[2 * i] = samples[2 * i + 1] = mix[size_t(i)];
        pa_stream_write(stream, out, kBlock, nullptr, 0, PA_SEEK_RELATIVE);
    }
}

void receive(Voice *voice)
{
    unsigned char packet[1500];
    for (;;) {
        const ssize_t size = recv(voice->socket, packet, sizeof packet, 0);
        if (size < 0)
            return;
        // A bare header carries no Opus data, and the decoder would take a length of 0 for a lost
        // packet and make up sound.
        if (size_t(size) <= kRtpHeader)
            continue;
        std::vector<int16_t> samples(kFrame);
        // Decoded before the lock is taken. A packet that does not give exactly 10 ms is skipped,
        // since onRoom reads kFrame samples from each queued entry.
        if (opus_decode(voice->decoder, packet + kRtpHeader, opus_int32(size - ssize_t(kRtpHeader)), samples.data(),
                        kFrame, 0)
            != kFrame)
            continue;
        std::lock_guard<std::mutex> held(voice->lock);
        // At most four frames, 40 ms, wait here. When the queue is full the new frame is dropped,
        // so a slow output cannot build up delay.
        if (voice->decoded.size() < 4)
            voice->decoded.push_back(std::move(samples));
    }
}

bool setUpProcessing(Voice &voice)
{
    // As a call starts with them, at webrtcdsp's levels and modes.
    const media::lk::CaptureSettings capture{};
    const media::lk::EncodeSettings encode{};
    webrtc::Config config;
    // Has to be in the config before Create reads it; the config takes ownership of the pointer.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    voice.processing.reset(webrtc::AudioProcessing::Create(config));
    if (!voice.processing)
        return false;
    voice.processing->high_pass_filter()->Enable(capture.highPassFilter);
    voice.processing->echo_cancellation()->enable_drift_compensation(false);
    voice.processing->echo_cancellation()->Enable(capture.echoCancellation);
    voice.processing->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    voice.processing->noise_suppression()->Enable(capture.noiseSuppression);
    voice.processing->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    voice.processing->gain_control()->Enable(capture.autoGainControl);

    int error = 0;
    voice.encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    voice.decoder = opus_decoder_create(kRate, 1, &error);
    if (!voice.encoder || !voice.decoder)
        return false;
    opus_encoder_ctl(voice.encoder, OPUS_SET_BITRATE(encode.bitrate));
    opus_encoder_ctl(voice.encoder, OPUS_SET_DTX(encode.dtx ? 1 : 0));
    opus_encoder_ctl(voice.encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(voice.encoder, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(voice.encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(voice.encoder, OPUS_SET_COMPLEXITY(voice.options.opusComplexity));
    return true;
}

bool setUpSocket(Voice &voice)
{
    voice.socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    self.sin_port = htons(voice.options.receivePort);
    // The peer is on the same loopback address, so only the port differs.
    voice.peer = self;
    voice.peer.sin_port = htons(voice.options.sendPort);
    return voice.socket >= 0 && bind(voice.socket, reinterpret_cast<sockaddr *>(&self), sizeof self) == 0;
}

} // namespace

int runDirectVoice(const DirectVoiceOptions &options)
{
    // The callbacks and the receiving thread keep a pointer to this local, so the function must
    // not return once they run. The early returns below all come before that.
    Voice voice;
    voice.options = options;
    if (!setUpProcessing(voice) || !setUpSocket(voice)) {
        std::fprintf(stderr, "direct voice: could not set up processing, codec or socket\n");
        return 1;
    }
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "direct voice");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 || pa_threaded_mainloop_start(loop) < 0) {
        std::fprintf(stderr, "direct voice: no PulseAudio\n");
        return 1;
    }
    // PulseAudio objects may be touched from this thread only under the mainloop's lock. The wait
    // gives it up while it sleeps, or the mainloop thread could never bring the connection to
    // ready.
    pa_threaded_mainloop_lock(loop);
    for (pa_context_state_t state; (state = pa_context_get_state(context)) != PA_CONTEXT_READY;) {
        if (!PA_CONTEXT_IS_GOOD(state)) {
            pa_threaded_mainloop_unlock(loop);
            std::fprintf(stderr, "direct voice: PulseAudio refused the connection\n");
            return 1;
        }
        pa_threaded_mainloop_unlock(loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pa_threaded_mainloop_lock(loop);
    }
    // The app's device periods: 5 ms pieces from the microphone, 30 ms in
    // the output of which it asks for 10 ms at a time.
    const pa_sample_spec mono{PA_SAMPLE_S16LE, kRate, 1}, stereo{PA_SAMPLE_S16LE, kRate, 2};
    pa_stream *microphone = pa_stream_new(context, "microphone", &mono, nullptr);
    pa_buffer_attr capture{};
    capture.maxlength = uint32_t(-1);
    // 240 samples x 2 bytes = 480 bytes, so onCaptured needs two such pieces for one frame.
    capture.fragsize = kFrame / 2 * sizeof(int16_t);
    pa_stream_set_read_callback(microphone, onCaptured, &voice);
    pa_stream_connect_record(microphone, options.microphone, &capture, PA_STREAM_ADJUST_LATENCY);
    pa_stream *speakers = pa_stream_new(context, "speakers", &stereo, nullptr);
    pa_buffer_attr playback{};
    playback.maxlength = uint32_t(-1);
    // 3 x 480 x 2 x 2 = 5760 bytes. `minreq` below is a third of that, 1920 bytes, the same as
    // onRoom's block; a smaller request would write nothing there.
    playback.tlength = 3 * kFrame * 2 * sizeof(int16_t);
    playback.prebuf = uint32_t(-1);
    playback.minreq = kFrame * 2 * sizeof(int16_t);
    pa_stream_set_write_callback(speakers, onRoom, &voice);
    pa_stream_connect_playback(speakers, options.speakers, &playback, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    std::thread(receive, &voice).detach();

    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    // The process ends here; the receiving thread and PulseAudio go with it.
    std::_Exit(0);
}
