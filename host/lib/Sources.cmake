# The host library's layer folders, and the sources among them that bind the system's codecs
# (libpng and zlib's inflate for reading PNG, libimagequant for palette reduction). A build
# without those codecs (the WebAssembly module in web/) compiles every other source and links its
# own definitions of what these define: png/Png.h's decoding functions and
# pixels/PaletteReducer.h's ReducePalette. PNG encoding (PngWrite.cpp, PngDeflate.cpp,
# PngChunks.cpp) needs zlib's deflate and checksums only: such a build gives it a zlib.h of its
# own with those. The streamed conversions (ops/Stream.cpp, reading PNG rows through libpng in
# png/PngRows.cpp) are left out there too: that build converts every picture whole.
set(BMPF_HOST_LAYERS files pixels png kernelside ops)
set(BMPF_HOST_CODEC_SOURCES png/Png.cpp png/PngInflate.cpp png/PngRows.cpp pixels/PaletteReducer.cpp ops/Stream.cpp)
