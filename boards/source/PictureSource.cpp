/*
 * Picks a channel's picture source from its setup. A refused source= gives no signal, and one that
 * parses as a camera input gives a camera with the channel's RTSP, timeout and loop settings.
 * Anything else gives the drawn scene.
 */
#include "PictureSource.h"

#include "BoardConfig.h"
#include "CameraSource.h"
#include "NoSignal.h"
#include "Scene.h"

namespace talvane::board {

std::unique_ptr<TPictureSource> MakePictureSource(int channelIndex, const TChannelSetup& setup) {
    // The configuration only keeps a source= it could read; one it refused
    // is no signal, none at all the scene.
    if (setup.SourceRefused) return std::make_unique<TNoSignalSource>();
    if (auto input = ParseCameraInput(setup.Source)) {
        TCameraSettings settings;
        settings.RtspOverUdp = setup.RtspOverUdp;
        settings.TimeoutSeconds = setup.TimeoutSeconds;
        settings.Loop = setup.Loop;
        return std::make_unique<TCameraSource>(channelIndex, std::move(*input), settings);
    }
    return std::make_unique<TScene>(channelIndex, setup.Scene, setup.NoiseAmplitude);
}

std::unique_ptr<TPictureSource> MakePreviewSource(int channelIndex, const TChannelSetup& setup) {
    auto input = ParseCameraInput(setup.PreviewSource);
    // Unlike MakePictureSource, nothing usable here means no signal, never the scene.
    if (!input) return std::make_unique<TNoSignalSource>();
    TCameraSettings settings;
    settings.RtspOverUdp = setup.RtspOverUdp;
    settings.TimeoutSeconds = setup.TimeoutSeconds;
    settings.Loop = setup.Loop;
    // Marks the Shown text of this camera apart from the channel's own source.
    input->Shown += " (preview)";
    return std::make_unique<TCameraSource>(channelIndex, std::move(*input), settings);
}

}  // namespace talvane::board
