/*
 * Encodes a QImage as a baseline JPEG in memory with libjpeg, then writes the bytes to a file.
 * WriteJpeg converts the image to RGB32 and installs an error handler whose error_exit longjmps
 * back into Compress, which then returns false. WriteJpeg destroys the compressor and frees the
 * buffer on both paths.
 */
#include "JpegWriter.h"

#include <QFile>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace artwork {

namespace {

// Base must stay the first member, so that libjpeg's err pointer can be cast back to TError.
struct TError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// Replaces libjpeg's default fatal-error exit: control returns to the setjmp in Compress.
[[noreturn]] void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<TError*>(info->err)->Jump, 1); }

struct TCompress {
    jpeg_compress_struct Info{};
    TError Error{};
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
};

// No object with a destructor lives here: libjpeg errors jump back into it.
bool Compress(TCompress* c, const QImage* image, int quality) {
    // Nonzero only on the second return, after a libjpeg error.
    if (setjmp(c->Error.Jump)) return false;
    jpeg_create_compress(&c->Info);
    // libjpeg allocates Buffer and sets Size; WriteJpeg releases it with free.
    jpeg_mem_dest(&c->Info, &c->Buffer, &c->Size);
    c->Info.image_width = static_cast<JDIMENSION>(image->width());
    c->Info.image_height = static_cast<JDIMENSION>(image->height());
    c->Info.input_components = 4;
    c->Info.in_color_space = JCS_EXT_BGRX;  // QImage::Format_RGB32 in memory
    jpeg_set_defaults(&c->Info);
    jpeg_set_quality(&c->Info, quality, TRUE);
    // Setting 1x1 sampling on each component turns off the chroma subsampling that
    // jpeg_set_defaults chooses.
    for (int i = 0; i < c->Info.num_components; ++i) {
        c->Info.comp_info[i].h_samp_factor = 1;
        c->Info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&c->Info, TRUE);
    while (c->Info.next_scanline < c->Info.image_height) {
        // libjpeg takes non-const rows but only reads them here.
        JSAMPROW row = const_cast<JSAMPROW>(image->constScanLine(static_cast<int>(c->Info.next_scanline)));
        jpeg_write_scanlines(&c->Info, &row, 1);
    }
    jpeg_finish_compress(&c->Info);
    return true;
}

}  // namespace

bool WriteJpeg(const QImage& source, const QString& path, int quality) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    TCompress c;
    c.Info.err = jpeg_std_error(&c.Error.Base);
    c.Error.Base.error_exit = ErrorExit;
    const bool ok = Compress(&c, &image, quality);
    // Runs after success and after a jump alike.
    jpeg_destroy_compress(&c.Info);
    bool written = false;
    if (ok && c.Buffer) {
        QFile file(path);
        written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                  file.write(reinterpret_cast<const char*>(c.Buffer), static_cast<qint64>(c.Size)) ==
                      static_cast<qint64>(c.Size);
    }
    std::free(c.Buffer);
    return written;
}

}  // namespace artwork
