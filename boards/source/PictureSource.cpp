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

}  // namespace talvane::board
