"""The other participant in the voice tests: LiveKit's own Python SDK.

Reads one JSON command per line on stdin and writes one JSON event per line
on stdout, so a C++ test can drive it and wait for what it reports.

Commands:
  {"cmd": "join", "url": ..., "token": ..., "tone": 440, "queue_ms": 200}   tone 0: publish nothing
  {"cmd": "mute", "muted": true}                            mute our published tone
  {"cmd": "silence"}                                         stop the tone (the track stays)
  {"cmd": "burst", "seconds": 0.2}                           the tone for a while, then silence
  {"cmd": "tone"}                                            the tone again, without end
  {"cmd": "talk", "on": 1.0, "off": 2.0}                     bursts of the tone with pauses, as speech
  {"cmd": "unpublish"}                                       take the tone's track down
  {"cmd": "publish"}                                         publish the tone again, as a new track
  {"cmd": "measure", "identity": ..., "freq": 880, "seconds": 1.0, "since": t}
                                                            since: only what arrived after t (time.monotonic)
  {"cmd": "onset", "identity": ..., "freq": 880, "timeout": 5}
  {"cmd": "participants"}
  {"cmd": "video", "identity": ..., "seconds": 5, "points": [[x, y], ...]}
                                                            frames of their newest video over the next
                                                            seconds: size, rate, colours at the points
  {"cmd": "subscribe", "identity": ..., "source": "SOURCE_CAMERA", "subscribed": false}
  {"cmd": "video_…"}                                         the camera: see peer_video.py
  {"cmd": "leave"}
Events: ready, joined, participant_connected, participant_disconnected,
track_subscribed, track_unpublished, track_muted, track_unmuted, speakers,
measure, onset, video, subscribed, participants, error, left.
"""

import asyncio
import json
import math
import sys
import time

import numpy as np
from livekit import rtc

from peer_video import Camera

RATE = 48000
FRAME = 480  # 10 ms


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


def goertzel_db(samples, freq):
    """Power at `freq` and the mean power of bins 150 Hz either side, in dB."""
    if len(samples) == 0:
        return -200.0, -200.0
    x = samples * np.hanning(len(samples))
    spectrum = np.abs(np.fft.rfft(x)) ** 2
    bin_hz = RATE / len(samples)
    k = int(round(freq / bin_hz))
    width = max(1, int(round(10 / bin_hz)))
    tone = spectrum[max(0, k - width): k + width + 1].sum()
    off = int(round(150 / bin_hz))
    neighbours = np.concatenate([spectrum[max(0, k - 3 * off): max(0, k - off)], spectrum[k + off: k + 3 * off]])
    neighbour = neighbours.mean() * (2 * width + 1) if len(neighbours) else 0.0
    return 10 * math.log10(tone + 1e-12), 10 * math.log10(neighbour + 1e-12)


class Peer:
    def __init__(self):
        self.room = rtc.Room()
        self.source = None
        self.track_pub = None
        self.tone = 0.0
        self.burst_until = None  # None: continuous tone
        self.talking = None  # (start, on, off): bursts and pauses over and over
        self.buffers = {}  # track sid -> list of (arrival, float32 array) (recent audio)
        self.latest = {}  # identity -> sid of their newest audio track
        self.first_sample_time = {}
        self.video = {}  # identity -> {"sid", "arrivals": [monotonic], "last": VideoFrame}
        self.tasks = []
        self.player = None  # the task feeding the tone into self.source
        self.queue_ms = 200
        self.camera = Camera(self.room, emit)

        room = self.room

        @room.on("participant_connected")
        def _connected(p):
            emit(event="participant_connected", identity=p.identity, name=p.name)

        @room.on("participant_disconnected")
        def _disconnected(p):
            emit(event="participant_disconnected", identity=p.identity)

        @room.on("track_subscribed")
        def _subscribed(track, publication, participant):
            emit(event="track_subscribed", identity=participant.identity, sid=publication.sid,
                 source=rtc.TrackSource.Name(publication.source), kind=rtc.TrackKind.Name(track.kind),
                 mime=publication.mime_type)
            if track.kind == rtc.TrackKind.KIND_AUDIO:
                # What we measure of someone is their newest track: a stream
                # of an earlier one may still deliver for a while, and two
                # streams in one buffer would be measured as noise.
                self.latest[participant.identity] = publication.sid
                self.tasks.append(asyncio.ensure_future(self.listen(track, publication.sid)))
            else:
                state = {"sid": publication.sid, "arrivals": [], "last": None}
                self.video[participant.identity] = state
                self.tasks.append(asyncio.ensure_future(self.watch(track, state)))

        @room.on("track_unpublished")
        def _unpublished(publication, participant):
            emit(event="track_unpublished", identity=participant.identity, sid=publication.sid,
                 source=rtc.TrackSource.Name(publication.source))

        @room.on("track_muted")
        def _muted(participant, publication):
            emit(event="track_muted", identity=participant.identity, sid=publication.sid)

        @room.on("track_unmuted")
        def _unmuted(participant, publication):
            emit(event="track_unmuted", identity=participant.identity, sid=publication.sid)

        @room.on("active_speakers_changed")
        def _speakers(speakers):
            emit(event="speakers", identities=[p.identity for p in speakers])

        @room.on("disconnected")
        def _gone(reason):
            emit(event="room_disconnected", reason=str(reason))

        # Its own connection's ups and downs, for a failing test's output.
        @room.on("reconnecting")
        def _reconnecting():
            emit(event="connection", state="reconnecting", at=time.monotonic())

        @room.on("reconnected")
        def _reconnected():
            emit(event="connection", state="reconnected", at=time.monotonic())

    async def listen(self, track, sid):
        stream = rtc.AudioStream(track, sample_rate=RATE, num_channels=1)
        keep = RATE * 4
        async for ev in stream:
            frame = ev.frame
            data = np.frombuffer(frame.data, dtype=np.int16).astype(np.float32) / 32768.0
            chunks = self.buffers.setdefault(sid, [])
            chunks.append((time.monotonic(), data))
            total = sum(len(c) for _, c in chunks)
            while total - len(chunks[0][1]) > keep:
                total -= len(chunks.pop(0)[1])

    async def watch(self, track, state):
        # As decoded; only the frame measured is converted (measure_video).
        stream = rtc.VideoStream(track, capacity=2)
        async for ev in stream:
            state["last"] = ev.frame
            arrivals = state["arrivals"]
            arrivals.append(time.monotonic())
            if len(arrivals) > 1000:
                del arrivals[:500]

    async def measure_video(self, cmd):
        state = self.video.get(cmd["identity"])
        start = time.monotonic()
        await asyncio.sleep(float(cmd.get("seconds", 5)))
        if not state or state["last"] is None:
            return emit(event="video", frames=0, fps=0, width=0, height=0, colours=[])
        times = [t for t in state["arrivals"] if t >= start]
        fps = (len(times) - 1) / (times[-1] - times[0]) if len(times) > 1 and times[-1] > times[0] else 0
        # To RGBA by the SDK, with BT.601 as browsers use.
        frame = state["last"].convert(rtc.VideoBufferType.RGBA)
        pixels = np.frombuffer(bytes(frame.data), dtype=np.uint8).reshape(frame.height, frame.width, 4)
        colours = []
        for x, y in cmd.get("points", []):
            patch = pixels[max(0, y - 4): y + 5, max(0, x - 4): x + 5, :3]
            colours.append([int(round(v)) for v in patch.reshape(-1, 3).mean(axis=0)])
        emit(event="video", sid=state["sid"], frames=len(times), fps=fps, width=frame.width,
             height=frame.height, colours=colours)

    def heard_from(self, identity):
        return self.buffers.get(self.latest.get(identity), [])

    def recent(self, identity, seconds, since=None):
        # A stream that stalls keeps its last chunks: `since` leaves them out.
        chunks = [(t, c) for t, c in self.heard_from(identity) if since is None or t >= since]
        want = int(RATE * seconds)
        data = np.concatenate([c for _, c in chunks]) if chunks else np.zeros(0, np.float32)
        return data[-want:]

    async def play_tone(self):
        phase = 0.0
        step = 2 * math.pi * self.tone / RATE
        n = np.arange(FRAME)
        while True:
            now = time.monotonic()
            silent = self.burst_until is not None and now >= self.burst_until
            if self.talking:
                start, on, off = self.talking
                silent = (now - start) % (on + off) >= on
            if silent:
                samples = np.zeros(FRAME, dtype=np.int16)
            else:
                samples = (0.3 * 32767 * np.sin(phase + step * n)).astype(np.int16)
            phase = (phase + step * FRAME) % (2 * math.pi)
            frame = rtc.AudioFrame(samples.tobytes(), RATE, 1, FRAME)
            await self.source.capture_frame(frame)

    async def join(self, cmd):
        await self.room.connect(cmd["url"], cmd["token"], rtc.RoomOptions(auto_subscribe=True))
        self.tone = float(cmd.get("tone", 0))
        if self.tone > 0:
            # A deep queue rides out a busy machine; the latency benchmark
            # asks for a shallow one.
            self.queue_ms = int(cmd.get("queue_ms", 200))
            await self.publish()
        emit(event="joined", identity=self.room.local_participant.identity,
             others=[p.identity for p in self.room.remote_participants.values()])

    async def publish(self):
        # A source of its own for every track, as a new microphone would be:
        # two tracks on one source share its frames between them.
        if self.player:
            self.player.cancel()
        self.source = rtc.AudioSource(RATE, 1, queue_size_ms=self.queue_ms)
        self.player = asyncio.ensure_future(self.play_tone())
        track = rtc.LocalAudioTrack.create_audio_track("tone", self.source)
        options = rtc.TrackPublishOptions(source=rtc.TrackSource.SOURCE_MICROPHONE)
        self.track_pub = await self.room.local_participant.publish_track(track, options)
        return self.track_pub.sid

    async def onset(self, cmd):
        """Waits for the tone to start in what `identity` sends; reports when."""
        identity, freq = cmd["identity"], float(cmd["freq"])
        deadline = time.monotonic() + float(cmd.get("timeout", 5))
        start = time.monotonic()
        while time.monotonic() < deadline:
            chunks = list(self.heard_from(identity))
            for t, data in chunks:
                if t < start:
                    continue
                if float(np.sqrt(np.mean(data ** 2))) > 0.02:
                    tone, neighbour = goertzel_db(data, freq)
                    if tone - neighbour > 10:
                        return emit(event="onset", at=t)
            await asyncio.sleep(0.005)
        emit(event="onset", at=None)

    async def handle(self, cmd):
        name = cmd["cmd"]
        if name.startswith("video_"):
            await self.camera.handle(cmd)
        elif name == "join":
            await self.join(cmd)
        elif name == "mute":
            if cmd["muted"]:
                self.track_pub.track.mute()
            else:
                self.track_pub.track.unmute()
            emit(event="muted", muted=cmd["muted"])
        elif name == "burst":
            self.talking = None
            self.burst_until = time.monotonic() + float(cmd.get("seconds", 0.2))
            emit(event="burst", at=time.monotonic())
        elif name == "tone":
            self.burst_until = None
            self.talking = None
            emit(event="tone")
        elif name == "talk":
            self.burst_until = None
            self.talking = (time.monotonic(), float(cmd.get("on", 1.0)), float(cmd.get("off", 2.0)))
            emit(event="talk")
        elif name == "unpublish":
            await self.room.local_participant.unpublish_track(self.track_pub.sid)
            emit(event="unpublished")
        elif name == "publish":
            emit(event="published", sid=await self.publish())
        elif name == "silence":
            self.talking = None
            self.burst_until = time.monotonic()
            emit(event="silence")
        elif name == "measure":
            await asyncio.sleep(float(cmd.get("settle", 0)))
            data = self.recent(cmd["identity"], float(cmd.get("seconds", 1.0)), cmd.get("since"))
            tone, neighbour = goertzel_db(data, float(cmd["freq"]))
            rms = float(np.sqrt(np.mean(data ** 2))) if len(data) else 0.0
            emit(event="measure", identity=cmd["identity"], samples=int(len(data)), rms=rms,
                 tone_db=tone, neighbour_db=neighbour)
        elif name == "onset":
            await self.onset(cmd)
        elif name == "video":
            await self.measure_video(cmd)
        elif name == "subscribe":
            participant = next(p for p in self.room.remote_participants.values() if p.identity == cmd["identity"])
            publication = next(t for t in participant.track_publications.values()
                               if rtc.TrackSource.Name(t.source) == cmd["source"])
            publication.set_subscribed(bool(cmd["subscribed"]))
            emit(event="subscribed", sid=publication.sid, subscribed=bool(cmd["subscribed"]))
        elif name == "participants":
            emit(event="participants", identities=[
                {"identity": p.identity,
                 "tracks": [{"sid": t.sid, "source": rtc.TrackSource.Name(t.source), "muted": t.muted,
                             "mime": t.mime_type} for t in p.track_publications.values()]}
                for p in self.room.remote_participants.values()])
        elif name == "leave":
            await self.room.disconnect()
            emit(event="left")
            return False
        return True


async def main():
    peer = Peer()
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    emit(event="ready")
    while True:
        line = await reader.readline()
        if not line:
            break
        try:
            if not await peer.handle(json.loads(line)):
                break
        except Exception as e:  # reported, so the test shows why
            emit(event="error", message=f"{type(e).__name__}: {e}")
    for t in peer.tasks + [peer.player]:
        if t:
            t.cancel()
    peer.camera.close()
    # Leave before the loop closes: the SDK's late events would otherwise be
    # logged as errors into the test's output. A server already gone gets
    # two seconds.
    if peer.room.isconnected():
        try:
            await asyncio.wait_for(peer.room.disconnect(), 2)
        except Exception:
            pass


if __name__ == "__main__":
    asyncio.run(main())
