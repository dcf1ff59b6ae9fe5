// The webcam codec's AVX2 steps (webcam_wide.cpp); callers check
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
// Quantises a block: half[i] = d / 2 and multiplier[i] = ceil(2^32 / d) for d = 8 x table[i].
void quantize_block_avx2(dct_block& block, const uint32_t half[64], const uint32_t multiplier[64]);
// Multiplies every coefficient by its table entry, low 16 bits kept.
void dequantize_block_avx2(dct_block& block, const uint16_t table[64]);
// The sum of squared coefficient differences, or -1 when one difference is 2048 or more.
int64_t block_distance_avx2(const dct_block& a, const dct_block& b);
