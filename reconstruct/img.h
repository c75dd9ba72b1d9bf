// img: RGB pictures of floats and the 24-bit BMP files they come from.
//
// An Image is a heap record: width x height pixels, three floats each (red, green,
// blue), rows one after another from row 0, which is the first row stored in the file
// (the bottom scan line of an ordinary bottom-up BMP). Photographs hold [0, 1],
// differences [-1, 1]. The creator hands the image to its caller, who releases it
// with imgDestroy. A new image is black.
#ifndef RECONSTRUCT_IMG_H
#define RECONSTRUCT_IMG_H

struct Image {
  int width;
  int height;
  float *rgb;  // (y * width + x) * 3 + channel
};

// Records
Image *imgCreate(int width, int height);
void imgDestroy(Image *img);  // null is ignored

// imgReadBMP: reads an uncompressed 24-bit BMP. On failure gives null after one line on
// the error stream that names the reporting function (no line when the file cannot be
// opened, so that the caller can name the file).
Image *imgReadBMP(const char *path);

// imgWriteBMP: writes a 24-bit bottom-up BMP with a 54-byte header, row 0 first; channel
// values are clamped to [0, 1] and rounded to bytes. Gives 1, or 0 after a message on the
// error stream naming the file.
int imgWriteBMP(const Image *img, const char *path);

// Pixel arithmetic
Image *imgDifference(const Image *first, const Image *second);  // first - second, per channel

#endif
