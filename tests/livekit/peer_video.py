"""The test peer's camera: a picture of two known colours, left and right.

Commands (handled for peer.py):
  {"cmd": "video_publish", "codec": "vp8", "width": 320, "height": 240, "fps": 15,
   "left": [r, g, b], "right": [r, g, b],
   "moving": false, "bitrate": 600000}               codec: vp8, h264, vp9 or av1
  "moving" slides the colours' border across the picture on every frame, so
  the encoder and the decoder work as they do on a real camera.
  {"cmd": "video_colours", "left": [...], "right": [...]}   from the next frame on
  {"cmd": "video_unpublish"}
Events: video_published (sid, mime), video_colours (at: time.monotonic() of
the first frame in the new colours), video_unpublished.
"""

import asyncio
import time

from livekit import rtc

CODECS = {
    "vp8": rtc.VideoCodec.VP8,
    "h264": rtc.VideoCodec.H264,
    "vp9": rtc.VideoCodec.VP9,
    "av1": rtc.VideoCodec.AV1,
}


class Camera:
    def __init__(self, room, emit):
        self.room = room
        self.emit = emit
        self.source = None
        self.publication = None
        self.player = None
        self.size = (320, 240)
        self.fps = 15
        self.colours = ((255, 0, 0), (0, 0, 255))
        self.changed = False  # report when the first frame in new colours goes out
        self.moving = False
        self.border = 0

    def picture(self):
        width, height = self.size
        left, right = self.colours
        half = width // 2
        if self.moving:
            self.border = (self.border + 8) % width
            half = self.border
        row = bytes((*left, 255)) * half + bytes((*right, 255)) * (width - half)
        return rtc.VideoFrame(width, height, rtc.VideoBufferType.RGBA, row * height)

    async def play(self):
        frame = self.picture()
        period = 1.0 / self.fps
        next_at = time.monotonic()
        while True:
            if self.changed or self.moving:
                frame = self.picture()
            self.source.capture_frame(frame)
            if self.changed:
                self.changed = False
                self.emit(event="video_colours", at=time.monotonic())
            next_at += period
            await asyncio.sleep(max(0.0, next_at - time.monotonic()))

    async def handle(self, cmd):
        name = cmd["cmd"]
        if name == "video_publish":
            self.size = (int(cmd.get("width", 320)), int(cmd.get("height", 240)))
            self.fps = int(cmd.get("fps", 15))
            self.moving = bool(cmd.get("moving", False))
            self.colours = (tuple(cmd.get("left", (255, 0, 0))), tuple(cmd.get("right", (0, 0, 255))))
            self.source = rtc.VideoSource(*self.size)
            track = rtc.LocalVideoTrack.create_video_track("camera", self.source)
            options = rtc.TrackPublishOptions(
                source=rtc.TrackSource.SOURCE_CAMERA, simulcast=False,
                video_codec=CODECS[cmd.get("codec", "vp8")],
                video_encoding=rtc.VideoEncoding(max_bitrate=int(cmd.get("bitrate", 600_000)), max_framerate=self.fps))
            self.player = asyncio.ensure_future(self.play())
            self.publication = await self.room.local_participant.publish_track(track, options)
            self.emit(event="video_published", sid=self.publication.sid, mime=self.publication.mime_type)
        elif name == "video_colours":
            self.colours = (tuple(cmd["left"]), tuple(cmd["right"]))
            self.changed = True
        elif name == "video_unpublish":
            if self.player:
                self.player.cancel()
                self.player = None
            if self.publication:
                await self.room.local_participant.unpublish_track(self.publication.sid)
                self.publication = None
            self.emit(event="video_unpublished")

    def close(self):
        if self.player:
            self.player.cancel()
