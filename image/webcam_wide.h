// The webcam codec's AVX2 pixel steps (webcam_dct_wide.cpp); callers check
// cpu_has(cpu_feature::avx2) first and keep their plain loops beside them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/webcam_codec.h"

// One Y block from 8 x 8 pixels inside the image (stride in bytes).
void luma_block_avx2(const uint8_t* pixels, size_t stride, dct_block& block);
// The Cr and Cb blocks of 16 x 16 pixels inside the image.
void chroma_blocks_avx2(const uint8_t* pixels, size_t stride, dct_block& cr, dct_block& cb);
// Eight R, G, B, A pixels from eight Y samples and the four Cr and Cb samples they share.
void ycc_to_rgba_avx2(const int16_t* y, const int16_t* cr, const int16_t* cb, uint8_t* out);
