#pragma once
// Between screen pixels and the globe, as the point queries and the overlays see it: the
// orthographic disc of radius zoom x 180 / pi centred in the frame.
#include <cstdint>
#include <optional>
#include <utility>

#include "tarnic-engine/camera.hpp"

namespace tarnic_engine::detail {

// The world point under a pixel; pixels on or off the rim give the point just inside the rim in
// their direction. nullopt for a non-finite pixel, which has no direction.
std::optional<Vec3> screen_to_sphere(const Camera& cam, std::uint64_t w, std::uint64_t h, double x,
                                     double y);
// Latitude and longitude in degrees of a world point.
LatLon to_lat_lon(const Vec3& p);
// The latitude and longitude at the view centre.
LatLon view_centre(const Camera& cam);
// The pixel of a world position; a position on the far side is pushed out along its direction to
// four globe radii from the centre, so lines toward it leave the disc the way it lies.
std::pair<double, double> sphere_to_screen(const Camera& cam, std::uint64_t w, std::uint64_t h,
                                           double lat, double lon);

}  // namespace tarnic_engine::detail
