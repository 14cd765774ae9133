// Georeferencing of a GeoTIFF from the tags of its first directory: the
// geotransform (ModelPixelScale + ModelTiepoint, or ModelTransformation), the
// EPSG code of the GeoKeyDirectory and the GDAL nodata text.
//
// Follows the GeoTIFF 1.1 standard (OGC 19-008r4): with RasterPixelIsPoint
// (GTRasterTypeGeoKey 1025 = 2) the tie point names a pixel centre, so the
// origin moves back by half a pixel along the transform, as GDAL does; files
// marked PixelIsArea or unmarked are taken as they are. Never fails: missing
// or malformed tags give the default transform, no CRS and no nodata.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/geotiff/ifd.hpp"
#include "core/grid.hpp"

namespace olv::cloud {

struct GeoTiffMeta {
    GeoTransform geo_transform;
    std::optional<Crs> crs;
    std::optional<double> nodata;
};

GeoTiffMeta extract_geotiff_meta(ByteOrder order, const std::vector<IfdEntry>& entries, const TagData& geo);

// The GDAL nodata text as a number: trimmed, decimal or exponent notation,
// or nan / inf / infinity in any letter case; nothing otherwise.
std::optional<double> parse_nodata_text(const std::string& text);

}  // namespace olv::cloud
