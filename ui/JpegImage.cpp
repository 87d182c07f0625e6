#include "ui/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <memory>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace talvane {

namespace {

struct TJpegError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// Everything the decoding touches lives here, outside the frame that
// longjmp returns to, so no C++ object is skipped by the jump.
struct TJpegDecode {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    QImage Image;
    bool Created = false;
    bool Truncated = false;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

// Warnings are not printed; a premature end of the data is remembered,
// because libjpeg fills the missing part with grey and calls it success.
void EmitMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        auto* decode = reinterpret_cast<TJpegDecode*>(info->client_data);
        decode->Truncated = true;
    }
}

void OutputMessage(j_common_ptr) {}

// Holds no object with a destructor: libjpeg errors jump back into it.
bool DecodeInto(TJpegDecode* decode, const unsigned char* data, unsigned long size) {
    if (setjmp(decode->Error.Jump)) return false;

    jpeg_create_decompress(&decode->Info);
    decode->Created = true;
    decode->Info.client_data = decode;
    jpeg_mem_src(&decode->Info, data, size);
    if (jpeg_read_header(&decode->Info, TRUE) != JPEG_HEADER_OK) return false;
    // Straight into Qt's RGB32 layout (0xffRRGGBB in memory order B, G, R, X).
    decode->Info.out_color_space = JCS_EXT_BGRX;
    jpeg_calc_output_dimensions(&decode->Info);
    const long long pixels =
        static_cast<long long>(decode->Info.output_width) * static_cast<long long>(decode->Info.output_height);
    if (pixels <= 0 || pixels > MaxJpegPixels) return false;
    jpeg_start_decompress(&decode->Info);
    if (decode->Info.output_components != 4) return false;

    decode->Image = QImage(static_cast<int>(decode->Info.output_width),
                           static_cast<int>(decode->Info.output_height), QImage::Format_RGB32);
    if (decode->Image.isNull()) return false;
    while (decode->Info.output_scanline < decode->Info.output_height) {
        JSAMPROW row = decode->Image.scanLine(static_cast<int>(decode->Info.output_scanline));
        if (jpeg_read_scanlines(&decode->Info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&decode->Info);
    return !decode->Truncated;
}

}  // namespace

std::optional<QImage> DecodeJpeg(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    auto decode = std::make_unique<TJpegDecode>();
    decode->Info.err = jpeg_std_error(&decode->Error.Base);
    decode->Error.Base.error_exit = ErrorExit;
    decode->Error.Base.emit_message = EmitMessage;
    decode->Error.Base.output_message = OutputMessage;

    const bool ok = DecodeInto(decode.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                               static_cast<unsigned long>(data.size()));
    if (decode->Created) jpeg_destroy_decompress(&decode->Info);
    if (!ok) return std::nullopt;
    return std::move(decode->Image);
}

}  // namespace talvane
