export interface PageFacts {
  format: string;
  format_code: number;
  header_size: number; // the information header's bytes; 0 for PNG data
  width: number;
  height: number;
  bits_per_pixel: number;
  compression: "none" | "rle4" | "rle8" | "bitfields" | "png";
  view_perspective: number;
  orientation: "bottom-up" | "top-down";
  order: number;
  x_dpi: number;
  y_dpi: number;
  image_size: number;
  page: number | null;
  pages: number | null;
  bytes: number;
  hotspot_x?: number;
  hotspot_y?: number;
}
export interface Picture {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}
export declare class BmpfError extends Error {
  code: number;
}
export declare const DEFAULT_MAX_PIXELS: number;
export declare function describe(input: Uint8Array | ArrayBuffer, options?: { name?: string }): Promise<PageFacts[]>;
export declare function load(
  input: Uint8Array | ArrayBuffer,
  options?: { page?: number; name?: string; maxPixels?: number },
): Promise<Picture>;
export declare function makeIcon(
  inputs: { name?: string; bytes: Uint8Array | ArrayBuffer }[],
  options?: {
    format?: "ico" | "ico-png" | "cur";
    sizes?: number[];
    bits?: number;
    dither?: number;
    alphaThreshold?: number;
    hotspot?: [number, number] | null;
    name?: string;
    maxPixels?: number;
  },
): Promise<Uint8Array>;
export declare function convert(
  input: Uint8Array | ArrayBuffer,
  options?: {
    format?: "bmp" | "bmp-rle" | "os2" | "os2-core" | "png";
    bits?: number;
    dither?: number;
    page?: number;
    name?: string;
    maxPixels?: number;
  },
): Promise<Uint8Array>;
export declare function editPage(
  input: Uint8Array | ArrayBuffer,
  options: {
    op: "delete" | "add" | "replace" | "hotspot" | "move";
    page?: number;
    to?: number;
    image?: Uint8Array | ArrayBuffer | null;
    imageName?: string;
    hotspot?: [number, number] | null;
    name?: string;
    maxPixels?: number;
  },
): Promise<Uint8Array>;
