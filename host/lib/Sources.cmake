# The host library's layer folders, and the sources among them that bind the system's codecs
# (libpng and zlib for PNG, libimagequant for palette reduction). A build without those codecs
# (the WebAssembly module in web/) compiles every other source and links its own definitions of
# what these define: png/Png.h's PNG functions and pixels/PaletteReducer.h's ReducePalette. The
# streamed conversions (ops/Stream.cpp, built on the band-by-band PNG writer) are left out there
# too: that build converts every picture whole.
set(BMPF_HOST_LAYERS files pixels png kernelside ops)
set(BMPF_HOST_CODEC_SOURCES png/Png.cpp png/PngChunks.cpp png/PngDeflate.cpp png/PngInflate.cpp
  png/PngRowFilter.cpp png/PngRows.cpp pixels/PaletteReducer.cpp ops/Stream.cpp)
