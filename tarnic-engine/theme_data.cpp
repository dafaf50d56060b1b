// The data of the built-in themes. Colours are 0xRRGGBB with their opacity where it is not
// implied by the table.
#include "tarnic-engine/detail/theme_data.hpp"

namespace tarnic_engine::theme::detail {

// Tables keep one theme per row.
// clang-format off
// name; elevation tint; outdoor light: sun, zenith, horizon, ground, sun elevation; sun; sky
constexpr std::array<LightRow, BUILTIN_COUNT> LIGHTS{{
    {"Trail", true, {1.0f, 0.88f, 0.7f}, {0.08f, 0.11f, 0.17f}, {0.15f, 0.15f, 0.15f}, {0.06f, 0.05f, 0.035f}, 40.0f,
     {1.02f, 0.95f, 0.82f}, {1.08f, 1.12f, 1.22f}},
    {"Topo", false, {0.7f, 0.7f, 0.68f}, {0.13f, 0.14f, 0.15f}, {0.13f, 0.13f, 0.13f}, {0.05f, 0.05f, 0.05f}, 50.0f,
     {0.72f, 0.72f, 0.72f}, {1.55f, 1.55f, 1.6f}},
    {"Night", true, {0.6f, 0.7f, 1.0f}, {0.05f, 0.07f, 0.12f}, {0.06f, 0.07f, 0.09f}, {0.02f, 0.02f, 0.025f}, 35.0f,
     {1.15f, 1.15f, 1.26f}, {0.8f, 0.86f, 1.02f}},
    {"Alpine", true, {1.0f, 0.97f, 0.92f}, {0.08f, 0.1f, 0.15f}, {0.16f, 0.165f, 0.175f}, {0.08f, 0.078f, 0.074f}, 45.0f,
     {1.05f, 1.0f, 0.94f}, {1.0f, 1.14f, 1.4f}},
    {"Desert", true, {1.0f, 0.9f, 0.72f}, {0.1f, 0.13f, 0.18f}, {0.2f, 0.18f, 0.15f}, {0.1f, 0.07f, 0.04f}, 50.0f,
     {1.06f, 0.96f, 0.82f}, {1.0f, 1.08f, 1.28f}},
    {"Ink", false, {0.75f, 0.75f, 0.75f}, {0.12f, 0.12f, 0.12f}, {0.12f, 0.12f, 0.12f}, {0.04f, 0.04f, 0.04f}, 50.0f,
     {0.86f, 0.86f, 0.86f}, {1.36f, 1.36f, 1.36f}},
    {"Blueprint", true, {0.7f, 0.8f, 1.0f}, {0.15f, 0.18f, 0.24f}, {0.15f, 0.18f, 0.24f}, {0.04f, 0.05f, 0.07f}, 45.0f,
     {0.9f, 0.95f, 1.05f}, {1.1f, 1.14f, 1.24f}},
    {"Atlas", true, {1.0f, 0.86f, 0.66f}, {0.09f, 0.11f, 0.15f}, {0.17f, 0.15f, 0.12f}, {0.07f, 0.055f, 0.035f}, 35.0f,
     {1.04f, 0.98f, 0.86f}, {1.06f, 1.08f, 1.12f}},
    {"Ember", true, {1.0f, 0.6f, 0.35f}, {0.05f, 0.04f, 0.06f}, {0.12f, 0.06f, 0.04f}, {0.04f, 0.02f, 0.015f}, 25.0f,
     {1.2f, 0.8f, 0.55f}, {0.85f, 0.84f, 0.95f}},
    {"Monsoon", true, {0.75f, 0.75f, 0.68f}, {0.14f, 0.16f, 0.18f}, {0.18f, 0.19f, 0.18f}, {0.05f, 0.07f, 0.04f}, 50.0f,
     {1.06f, 1.0f, 0.84f}, {1.0f, 1.08f, 1.14f}},
    {"Chart", false, {0.5f, 0.5f, 0.48f}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.08f, 0.08f, 0.08f}, 55.0f,
     {0.32f, 0.32f, 0.33f}, {2.2f, 2.22f, 2.26f}},
    {"Neon", true, {1.0f, 0.55f, 1.0f}, {0.05f, 0.1f, 0.2f}, {0.1f, 0.05f, 0.14f}, {0.03f, 0.02f, 0.05f}, 40.0f,
     {1.1f, 0.7f, 1.1f}, {0.8f, 0.8f, 1.1f}},
    {"Dawn", true, {1.0f, 0.75f, 0.6f}, {0.08f, 0.09f, 0.16f}, {0.2f, 0.14f, 0.14f}, {0.05f, 0.04f, 0.04f}, 18.0f,
     {1.1f, 0.92f, 0.78f}, {0.96f, 1.04f, 1.26f}},
    {"Terra", true, {1.0f, 0.92f, 0.78f}, {0.07f, 0.09f, 0.14f}, {0.13f, 0.13f, 0.12f}, {0.06f, 0.05f, 0.03f}, 45.0f,
     {1.16f, 1.08f, 0.96f}, {0.84f, 0.9f, 1.04f}},
    {"Tundra", true, {0.9f, 0.9f, 0.95f}, {0.1f, 0.12f, 0.16f}, {0.16f, 0.17f, 0.18f}, {0.08f, 0.08f, 0.08f}, 22.0f,
     {1.0f, 0.98f, 0.96f}, {1.0f, 1.06f, 1.18f}},
    {"Savanna", true, {1.0f, 0.85f, 0.62f}, {0.08f, 0.1f, 0.15f}, {0.18f, 0.15f, 0.11f}, {0.09f, 0.06f, 0.03f}, 55.0f,
     {1.2f, 1.14f, 1.02f}, {0.86f, 0.9f, 1.02f}},
    {"Candy", true, {1.0f, 0.9f, 0.95f}, {0.16f, 0.16f, 0.2f}, {0.2f, 0.17f, 0.19f}, {0.08f, 0.07f, 0.08f}, 50.0f,
     {1.04f, 1.0f, 1.0f}, {1.1f, 1.08f, 1.16f}},
    {"Survey", true, {0.85f, 0.78f, 0.66f}, {0.11f, 0.11f, 0.12f}, {0.14f, 0.13f, 0.11f}, {0.05f, 0.04f, 0.03f}, 45.0f,
     {1.02f, 0.96f, 0.86f}, {1.04f, 1.06f, 1.08f}},
    {"Woodcut", true, {1.0f, 1.0f, 1.0f}, {0.07f, 0.07f, 0.07f}, {0.1f, 0.1f, 0.1f}, {0.03f, 0.03f, 0.03f}, 35.0f,
     {1.0f, 1.0f, 1.0f}, {1.04f, 1.04f, 1.06f}},
    {"Gazetteer", true, {0.8f, 0.8f, 0.72f}, {0.12f, 0.13f, 0.14f}, {0.15f, 0.15f, 0.14f}, {0.05f, 0.06f, 0.04f}, 45.0f,
     {1.0f, 0.98f, 0.92f}, {1.04f, 1.06f, 1.1f}},
}};

// name; five stops of (metres, RGB)
constexpr std::array<StopRow, BUILTIN_COUNT> STOPS{{
    {"Trail", {{{0, 0x718756}, {600, 0x87905e}, {1200, 0x9b906a}, {1900, 0xa79e8c}, {2600, 0xc8c8c4}}}},
    {"Topo", {{{0, 0xb9bcae}, {600, 0xbcbcb2}, {1200, 0xbebbb4}, {1900, 0xc0bebb}, {2600, 0xc9c9ca}}}},
    {"Night", {{{0, 0x404e4a}, {600, 0x48524e}, {1200, 0x505656}, {1900, 0x5c6064}, {2600, 0x767a84}}}},
    {"Alpine", {{{0, 0x657c65}, {800, 0x7e8c7c}, {1500, 0x949995}, {2200, 0xb0b4b8}, {3000, 0xd4d6d8}}}},
    {"Desert", {{{0, 0xa28a65}, {600, 0xa9865c}, {1200, 0xa67b51}, {1900, 0x9c795c}, {2600, 0xc5b8a9}}}},
    {"Ink", {{{0, 0xbcbbb4}, {600, 0xbebcb5}, {1200, 0xc0beb7}, {1900, 0xc2c0bb}, {2600, 0xc9c7c3}}}},
    {"Blueprint", {{{0, 0x1e3e70}, {600, 0x1a3866}, {1200, 0x18305c}, {1900, 0x142852}, {2600, 0x102246}}}},
    {"Atlas", {{{0, 0xbbaf8e}, {600, 0xb4a27f}, {1200, 0xa7926f}, {1900, 0x977f62}, {2600, 0x887157}}}},
    {"Ember", {{{0, 0x1a1416}, {500, 0x381e1a}, {1000, 0x6c2e1c}, {1600, 0xac5c24}, {2400, 0xdcaa54}}}},
    {"Monsoon", {{{0, 0x357044}, {500, 0x568344}, {1000, 0x85874a}, {1600, 0xa37d50}, {2400, 0xc2b498}}}},
    {"Chart", {{{0, 0xc0b792}, {600, 0xc0b792}, {1200, 0xc0b792}, {1900, 0xc0b792}, {2600, 0xc0b792}}}},
    {"Neon", {{{0, 0x281a40}, {600, 0x3e225c}, {1200, 0x642a7c}, {1900, 0x9c3694}, {2600, 0xd660b8}}}},
    {"Dawn", {{{0, 0xac8974}, {600, 0xb49279}, {1200, 0xb59b88}, {1900, 0xa9979e}, {2600, 0xa297b5}}}},
    {"Terra", {{{0, 0x46562c}, {600, 0x605c34}, {1200, 0x746244}, {1900, 0x847a6a}, {2600, 0xccced0}}}},
    {"Tundra", {{{0, 0x4e5c44}, {400, 0x60644e}, {800, 0x6a685c}, {1300, 0x7e807e}, {1800, 0xc6ccd0}}}},
    {"Savanna", {{{0, 0x70462c}, {400, 0x805a34}, {900, 0x8c6e40}, {1500, 0x968058}, {2200, 0xc4baa6}}}},
    {"Candy", {{{0, 0xca9eae}, {500, 0x9ec3ac}, {1000, 0xccc392}, {1700, 0xae9ecc}, {2400, 0xd1ccd3}}}},
    {"Survey", {{{0, 0xa49370}, {600, 0x9e8a64}, {1200, 0x957e5b}, {1900, 0x8a7152}, {2600, 0x7e664a}}}},
    {"Woodcut", {{{0, 0xa29b8c}, {600, 0x9b9487}, {1200, 0x928c82}, {1900, 0x87837a}, {2600, 0x7c7973}}}},
    {"Gazetteer", {{{0, 0x8c9579}, {600, 0x888d71}, {1200, 0x86866a}, {1900, 0x827d64}, {2600, 0x7d735f}}}},
}};

// name; sea, flat ground, no data, terrain off, water, contour, index contour (RGB, alpha)
constexpr std::array<GroundRow, BUILTIN_COUNT> GROUNDS{{
    {"Trail", {{{0x5c84aa, 255}, {0xaba699, 255}, {0x2c3038, 255}, {0x999994, 255}, {0x5a88b0, 255}, {0x8c6e50, 102}, {0x705236, 168}}}},
    {"Topo", {{{0x80aace, 255}, {0xc2c0b7, 255}, {0xe2e2de, 255}, {0xb5b5b0, 255}, {0x7ca8ce, 255}, {0xaa784a, 128}, {0x8a582e, 204}}}},
    {"Night", {{{0x1a3454, 255}, {0x464c4e, 255}, {0x0e1014, 255}, {0x3c3e42, 255}, {0x22466e, 255}, {0x929286, 56}, {0xb2ae9c, 112}}}},
    {"Alpine", {{{0x507aaa, 255}, {0xb0b4b8, 255}, {0x282e3a, 255}, {0x9ea2a6, 255}, {0x5480b0, 255}, {0x687c9c, 102}, {0x4a5e80, 163}}}},
    {"Desert", {{{0x4a7ea6, 255}, {0xb4a284, 255}, {0x342820, 255}, {0xa69c8a, 255}, {0x4e82aa, 255}, {0x966642, 102}, {0x764a2a, 168}}}},
    {"Ink", {{{0xacaeb4, 255}, {0xc0beb7, 255}, {0x1e1e1e, 255}, {0xb5b4ae, 255}, {0xb0b2b8, 255}, {0x808080, 107}, {0x545454, 184}}}},
    {"Blueprint", {{{0x122850, 255}, {0x1a3866, 255}, {0x0a1428, 255}, {0x142850, 255}, {0x5088c4, 255}, {0x8cbeeb, 115}, {0xbee1fa, 191}}}},
    {"Atlas", {{{0x8ea8ae, 255}, {0xbfb499, 255}, {0x3c3024, 255}, {0xb2ab97, 255}, {0x7c9ca8, 255}, {0x967046, 115}, {0x76522e, 184}}}},
    {"Ember", {{{0x0c101a, 255}, {0x2a2222, 255}, {0x080608, 255}, {0x221e1e, 255}, {0x1a263c, 255}, {0x966e5a, 76}, {0xc8966e, 140}}}},
    {"Monsoon", {{{0x227688, 255}, {0x728e63, 255}, {0x142824, 255}, {0x687663, 255}, {0x288092, 255}, {0x3c5a46, 117}, {0x1e3c2c, 184}}}},
    {"Chart", {{{0xb0ccde, 255}, {0xc0b792, 255}, {0xd6dee6, 255}, {0xb5b096, 255}, {0xa2c4dc, 255}, {0x5a8cbe, 102}, {0x3264a0, 178}}}},
    {"Neon", {{{0x0a243c, 255}, {0x32224c, 255}, {0x080612, 255}, {0x281e3c, 255}, {0x128cc4, 255}, {0x4664c8, 102}, {0x6e96ff, 168}}}},
    {"Dawn", {{{0x7498a6, 255}, {0xb49b8d, 255}, {0x32283c, 255}, {0xa49690, 255}, {0x6c96a4, 255}, {0xaa7878, 97}, {0x8c5660, 163}}}},
    {"Terra", {{{0x1a324a, 255}, {0x605c48, 255}, {0x0e1014, 255}, {0x5c5c54, 255}, {0x203e5c, 255}, {0xdcc8a0, 71}, {0xf0e2be, 128}}}},
    {"Tundra", {{{0x2a3e50, 255}, {0x606456, 255}, {0x101216, 255}, {0x5c5e58, 255}, {0x345068, 255}, {0xd2d6ce, 66}, {0xeceee8, 122}}}},
    {"Savanna", {{{0x203a50, 255}, {0x7a5636, 255}, {0x120c0a, 255}, {0x6e5a46, 255}, {0x2a4a64, 255}, {0xf0d6aa, 71}, {0xfaeac8, 128}}}},
    {"Candy", {{{0x96cce8, 255}, {0xc9acb9, 255}, {0x462850, 255}, {0xbcaeb5, 255}, {0x7cbee8, 255}, {0xc8a0e6, 102}, {0xaa78dc, 168}}}},
    {"Survey", {{{0x768c94, 255}, {0xa79775, 255}, {0x282018, 255}, {0x9c917b, 255}, {0x627e8c, 255}, {0x785632, 122}, {0x5a3c1e, 189}}}},
    {"Woodcut", {{{0x889296, 255}, {0xa49d8e, 255}, {0x1e1e1e, 255}, {0x999489, 255}, {0x768288, 255}, {0x6e6a64, 107}, {0x46423e, 178}}}},
    {"Gazetteer", {{{0x768c98, 255}, {0x8d977b, 255}, {0x1c221e, 255}, {0x888c7b, 255}, {0x627e8e, 255}, {0x687058, 117}, {0x464e38, 184}}}},
}};

// name; land cover classes 1..13 (RGB; alpha LAND_ALPHA)
constexpr std::array<LandRow, BUILTIN_COUNT> LANDS{{
    {"Trail", {0x90a279, 0xa7a282, 0x95a279, 0x979c81, 0x718e68, 0x829c94, 0xb0a78c, 0x9c9994, 0xb1b7bd, 0x99938c, 0x9e9aa2, 0xa7a39e, 0x7191ad}},
    {"Topo", {0xacb79f, 0xbab7a5, 0xadb79f, 0xafb4a3, 0x9bad91, 0xa1b2af, 0xbdb7a5, 0xb1afac, 0xbec2c5, 0xafaba5, 0xb4afb5, 0xb7b2b1, 0x7c9eba}},
    {"Night", {0x41553d, 0x514f3b, 0x43553b, 0x464d3d, 0x324a38, 0x364d4c, 0x635c4a, 0x515153, 0x717982, 0x4c4844, 0x4a4853, 0x555153, 0x1f3b5e}},
    {"Alpine", {0x90a08c, 0xa2a390, 0x91a088, 0x949c90, 0x668270, 0x819a9c, 0xaba694, 0x95999e, 0xb7bbc1, 0x959493, 0x9a9aa2, 0xa3a2a5, 0x5f83a7}},
    {"Desert", {0xa1a176, 0xaea176, 0x9a9f6d, 0xa69a76, 0x7a885c, 0x8a9c84, 0xbcae8a, 0xa7937d, 0xbcbec2, 0xa19182, 0xa49a95, 0xaea195, 0x5180a1}},
    {"Ink", {0xbabab8, 0xbcbcbb, 0xb8b8b6, 0xb8b8b6, 0xacacab, 0xb3b4b6, 0xc0c0bc, 0xb4b4b4, 0xc6c6c8, 0xb3b3b2, 0xb4b4b4, 0xb8b8b6, 0x9ea0a5}},
    {"Blueprint", {0x285288, 0x2c4e84, 0x28548a, 0x264c80, 0x1e4a7c, 0x24508c, 0x325486, 0x2c4676, 0x466896, 0x2a4470, 0x2e4878, 0x324c7c, 0x162e5c}},
    {"Atlas", {0xa8ab83, 0xb7ad88, 0xa5aa80, 0xaaa580, 0x839068, 0x96a593, 0xbdb390, 0xa59d8d, 0xbebdb1, 0xa49885, 0xa89e95, 0xafa495, 0x8da0a5}},
    {"Ember", {0x393526, 0x423726, 0x3b3928, 0x3f3528, 0x2a3024, 0x303735, 0x50422e, 0x3b3735, 0x727076, 0x463d37, 0x423b3f, 0x4a4242, 0x0d111c}},
    {"Monsoon", {0x5d9956, 0x999f5d, 0x669c5a, 0x6d945d, 0x2f7546, 0x3f8d84, 0xb0a575, 0x84897c, 0xb4bbbb, 0x897c66, 0x837c89, 0x948f89, 0x227584}},
    {"Chart", {0xb2b28b, 0xb8b290, 0xb0b28a, 0xb3ae8f, 0xa2a882, 0xa3b2a8, 0xbcb696, 0xb0ab9e, 0xbec2c2, 0xaea69a, 0xb2aaa3, 0xb4aea2, 0xa3b6c2}},
    {"Neon", {0x345a5a, 0x544068, 0x385c5e, 0x464868, 0x24525a, 0x265a74, 0x685468, 0x4e4664, 0x8c8cbe, 0x58405c, 0x5a3c74, 0x62467a, 0x0c2c48}},
    {"Dawn", {0xa09a78, 0xb19d7e, 0x9e9c7a, 0xa7967f, 0x8b8771, 0x939a96, 0xb6a589, 0xa39693, 0xb6b4bb, 0xa0938b, 0xa5969d, 0xac9d9a, 0x718f96}},
    {"Terra", {0x68703d, 0x83794b, 0x4e6133, 0x5e5f3a, 0x304727, 0x3c5244, 0xa39777, 0x6d6458, 0xc4c7cc, 0x807466, 0x6e6b69, 0x77726e, 0x1d354e}},
    {"Tundra", {0x66724c, 0x777555, 0x526447, 0x5f644e, 0x2c4238, 0x6d5036, 0x928d79, 0x72726e, 0xc2c7cc, 0x807c74, 0x6d6e70, 0x777779, 0x2c4152}},
    {"Savanna", {0x887441, 0x92804e, 0x525c2e, 0x6d5f35, 0x354624, 0x47553c, 0xb4a580, 0x5f4e44, 0xc9c9c9, 0x886e5c, 0x74665f, 0x806e64, 0x223d52}},
    {"Candy", {0xa2c29b, 0xc8bc87, 0x96c2a6, 0xb0be96, 0x77b696, 0x96bbbe, 0xcabb9e, 0xb6aab6, 0xcacaca, 0xbea6ae, 0xb6a3be, 0xbea8be, 0x8fb3c6}},
    {"Survey", {0x909367, 0x9f956b, 0x8a9063, 0x928c64, 0x707b54, 0x818e7d, 0xa69b76, 0x8c8573, 0xb5b3a6, 0x8c7f6b, 0x928879, 0x978c79, 0x73858a}},
    {"Woodcut", {0x949685, 0x9d988a, 0x8e9483, 0x949285, 0x7a8274, 0x8a928c, 0xa19d8d, 0x8d8c85, 0xb1b1ae, 0x8d8a82, 0x908e8a, 0x94948e, 0x7d8588}},
    {"Gazetteer", {0x889777, 0x979777, 0x7e9173, 0x868e73, 0x657d5d, 0x788e83, 0x9e997e, 0x86867c, 0xb0b3ae, 0x858071, 0x888881, 0x8c8c85, 0x73838c}},
}};

// name; line classes 1..17 (RGB, alpha 255 unless given)
constexpr std::array<LineRow, BUILTIN_COUNT> LINES{{
    {"Trail", {{{0xd05022}, {0xda6e28}, {0xda902e}, {0xbe943a}, {0x7e7462}, {0x686870}, {0x82828a}, {0x7c5430}, {0xc81846}, {0x40404a}, {0x8c80a4}, {0x3478c8}, {0x388c48}, {0x609844}, {0x6e843a}, {0x448e6e}, {0x905aa6}}}},
    {"Topo", {{{0xbe1e1e}, {0xc42826}, {0xc8362c}, {0x3c3838}, {0x464444}, {0x303034}, {0x5c5c60}, {0x6e5236}, {0xb41078}, {0x24242c}, {0x8470a4}, {0x2270c8}, {0x388e4c}, {0x649850}, {0x70843e}, {0x488e76}, {0x8654a0}}}},
    {"Night", {{{0xfcac4c}, {0xf8b858}, {0xf2c870}, {0xe2d29c}, {0xd4d0c4}, {0xbebec4}, {0x9c9ca4}, {0xcca074}, {0xff7492}, {0xa4a4ae}, {0x9c92bc}, {0x5ca2f0}, {0x68b872}, {0x86c270}, {0x9aae64}, {0x68b89a}, {0xc290da}}}},
    {"Alpine", {{{0x962e28}, {0xa43c2e}, {0x784038}, {0x484852}, {0x52525c}, {0x5c5c66}, {0x787882}, {0x684c36}, {0xb21242}, {0x30303c}, {0x827ca0}, {0x246abc}, {0x3a8454}, {0x5c9252}, {0x687e46}, {0x428878}, {0x8058a0}}}},
    {"Desert", {{{0x96261c}, {0xac3a20}, {0xba5826}, {0xa06836}, {0x745c4a}, {0x5e524a}, {0x7e7268}, {0x6c482a}, {0x107094}, {0x3e3836}, {0x807694}, {0x2674ba}, {0x468446}, {0x689248}, {0x78803e}, {0x4c8a70}, {0x8c5898}}}},
    {"Ink", {{{0x181818}, {0x202020}, {0x2c2c2c}, {0x3a3a3a}, {0x484848}, {0x585858}, {0x707070}, {0x5c5c5c}, {0x000000, 0}, {0x282828}, {0x8c8c8c}, {0x686a72}, {0x787878}, {0x787878}, {0x787878}, {0x787878}, {0x787878}}}},
    {"Blueprint", {{{0xffffff}, {0xf6f8ff}, {0xe8eefa}, {0xd6e0f2}, {0xc4d2e8}, {0xb2c2dc}, {0x96a8c8}, {0xccc4a0}, {0xffe278}, {0xc8cedc}, {0xa0b0cc}, {0x8cc8f0}, {0xaae6d2}, {0xb4e8be}, {0xaae0aa}, {0xa0dcdc}, {0xe6bef0}}}},
    {"Atlas", {{{0x7a1c1e}, {0x882822}, {0x963628}, {0x70462e}, {0x624c38}, {0x564a3e}, {0x786c5c}, {0x6e5232}, {0xa0243c}, {0x463428}, {0x82705c}, {0x507896}, {0x60825a}, {0x6e8c5a}, {0x787c46}, {0x64826e}, {0x8c6482}}}},
    {"Ember", {{{0xf06e3c}, {0xec8246}, {0xe69654}, {0xd4aa6e}, {0xc4baaa}, {0xb0aca8}, {0x8c8886}, {0xbe8c5a}, {0xffe646}, {0x96969c}, {0x8c82aa}, {0x4682c8}, {0x6eaa64}, {0x82b464}, {0x96a05a}, {0x64aa96}, {0xbe82d2}}}},
    {"Monsoon", {{{0x601e50}, {0x6e285c}, {0x7c3468}, {0x643c60}, {0x56425a}, {0x483e50}, {0x6e6474}, {0x78503c}, {0xff3c96}, {0x32283c}, {0x786ea0}, {0x147896}, {0x286e46}, {0x468246}, {0x5a7832}, {0x32826e}, {0x965aaa}}}},
    {"Chart", {{{0x282828}, {0x343434}, {0x424242}, {0x545454}, {0x646464}, {0x787878}, {0x969696}, {0x826446}, {0xc81e6e}, {0x3c3c3c}, {0x968caa}, {0x3c82c8}, {0xd23caa}, {0xd23caa}, {0xd23caa}, {0xd23caa}, {0xd23caa}}}},
    {"Neon", {{{0xff5adc}, {0xf06ee6}, {0xdc82f0}, {0xb48cf0}, {0x9696e6}, {0x828cd2}, {0x6e6eaa}, {0xc878a0}, {0xf0ff3c}, {0x7878b4}, {0x966edc}, {0x28dcff}, {0x3cf0b4}, {0x50f08c}, {0x78e678}, {0x3ce6dc}, {0xdc78ff}}}},
    {"Dawn", {{{0x78285a}, {0x863464}, {0x96426e}, {0x784e6e}, {0x6c5870}, {0x605468}, {0x827482}, {0x825446}, {0xbe1e5a}, {0x46384c}, {0x8c78aa}, {0x3c82aa}, {0x5a8c64}, {0x6e9664}, {0x788250}, {0x508c82}, {0xa064aa}}}},
    {"Terra", {{{0xf4be58}, {0xecac50}, {0xe0a052}, {0xcec298}, {0xc0baa0}, {0xacaca6}, {0x969692}, {0xcc965a}, {0xff7a38}, {0x5c5c60}, {0xaa96be}, {0x5ca0dc}, {0x78c878}, {0x8cd26e}, {0xa0be5a}, {0x6ec8aa}, {0xc896dc}}}},
    {"Tundra", {{{0xecdeb4}, {0xe8d6aa}, {0xe2cea0}, {0xcecec4}, {0xbec2be}, {0xacb0b0}, {0x969a9c}, {0xc4aa78}, {0xff8064}, {0x545860}, {0xa096be}, {0x78beec}, {0x78c896}, {0x8cd282}, {0xa0c864}, {0x6ec8be}, {0xbe96dc}}}},
    {"Savanna", {{{0xfad66e}, {0xf4ce6e}, {0xecc670}, {0xe6dcbe}, {0xd8d0ba}, {0xc4beb0}, {0xaca69c}, {0xdcb478}, {0x3ce6f0}, {0x463c38}, {0xb496be}, {0x64b4e6}, {0x96d26e}, {0xaadc64}, {0xbec850}, {0x78d2aa}, {0xd296dc}}}},
    {"Candy", {{{0xa03cc8}, {0xbe46c8}, {0xdc50be}, {0xf06496}, {0xfa82aa}, {0xfaa0c8}, {0xf0b4d2}, {0xe6965a}, {0xff288c}, {0x785aa0}, {0xc8a0f0}, {0x50aafa}, {0x5ad2a0}, {0x78dc8c}, {0xaadc6e}, {0x5ad2d2}, {0xdc8cf0}}}},
    {"Survey", {{{0x681816}, {0x7e221c}, {0x943024}, {0x603c24}, {0x704c30}, {0x7c5c3e}, {0x8a6e52}, {0x6e4628}, {0xa81e2c}, {0x241e1a}, {0x3c3430}, {0x3c6482}, {0x3a683e}, {0x4a7642}, {0x5c7036}, {0x427060}, {0x545c3c}}}},
    {"Woodcut", {{{0x141210}, {0x22201e}, {0x32302c}, {0x484642}, {0x5c5a56}, {0x706e6a}, {0x84827e}, {0x604c3c}, {0x963224}, {0x181614}, {0x464246}, {0x5a6870}, {0x60705c}, {0x6c7a5e}, {0x747654}, {0x64766c}, {0x6e646e}}}},
    {"Gazetteer", {{{0x2c286e}, {0x3a3680}, {0x4c4892}, {0x4e5668}, {0x5e6676}, {0x6e7684}, {0x808692}, {0x685640}, {0x8a2040}, {0x282a30}, {0x544e60}, {0x46708c}, {0x60703c}, {0x6e7c42}, {0x7a8038}, {0x5c785c}, {0x706846}}}},
}};

// Ownership colours shared by every built-in; entry i is ownership class i. It has 13 entries
// because make_builtin assigns it whole to the theme's OWN_COUNT array, which compiles only when
// the sizes match. Entry 0 is fully transparent, for land with no class. Every other entry has
// alpha 200, so it is laid over the map at about 78% opacity and what lies below still shows
// through.
const std::array<Hex, 13> OWN{{{0x000000, 0},
                               {0x469646, 200},
                               {0xeccc46, 200},
                               {0x966ec8, 200},
                               {0x46a0b4, 200},
                               {0xa08c78, 200},
                               {0x5082e2, 200},
                               {0x5aba96, 200},
                               {0x46a6ce, 200},
                               {0xc8844a, 200},
                               {0xd6789c, 200},
                               {0x96ae5a, 200},
                               {0xaaaaaa, 200}}};

// One colour for every built-in's wilderness field. Its alpha of 230 (about 90%) is more opaque
// than any ownership entry's 200.
const Hex WILDERNESS{0x1e6028, 230};

// Motor vehicle use colours shared by every built-in; entry i is class i, 15 entries to match the
// theme's array. Entry 0 is transparent. Entries 1..14 come in pairs that share one RGB, with
// alpha 220 and then 120, so classes 2k-1 and 2k differ only in opacity; for example, classes 1
// and 2 differ only in alpha.
const std::array<Hex, 15> MVUM{{{0x000000, 0},
                                {0x4678e6, 220},
                                {0x4678e6, 120},
                                {0x3cbe50, 220},
                                {0x3cbe50, 120},
                                {0x28963c, 220},
                                {0x28963c, 120},
                                {0xf09628, 220},
                                {0xf09628, 120},
                                {0xdc3c3c, 220},
                                {0xdc3c3c, 120},
                                {0xaa50c8, 220},
                                {0xaa50c8, 120},
                                {0x828282, 220},
                                {0x828282, 120}}};

// Places, Summits, Water names, Roads, Trails, Boundaries, Area names, Small marks, Halo, Route,
// Route casing.
const std::array<Hex, 11> LABELS{{{0x1e1e22, 255},
                                  {0x5a361a, 255},
                                  {0x1a5286, 255},
                                  {0x2c2c30, 255},
                                  {0x742a18, 255},
                                  {0x2a5c2c, 255},
                                  {0x2e5e30, 255},
                                  {0x46464c, 255},
                                  {0xf2f0e8, 210},
                                  {0x1e6ef0, 255},
                                  {0xffffff, 255}}};

// The names of the LABEL fields, read by Field::name through name_at. Their order must match
// LABELS above and the header's LIGHT_LABELS and DARK_LABELS, since all of them are indexed by the
// same label kind. The static_assert below does not check these tables.
const std::array<std::string_view, 11> LABEL_NAMES{
    "Places",     "Summits",    "Water names", "Roads", "Trails",      "Boundaries",
    "Area names", "Small marks", "Halo",       "Route", "Route casing"};
// clang-format on

// A row out of order would give one theme another's colours without any other sign.
constexpr bool rows_name_the_same_themes() {
    // Runs as a constant expression over constexpr tables. Every lookup is in range, because each
    // table has BUILTIN_COUNT rows.
    for (std::size_t i = 0; i < BUILTIN_COUNT; ++i) {
        // LIGHTS is the reference because builtin_names and make_builtin take a theme's name from
        // it.
        const std::string_view name = LIGHTS[i].name;
        // Only the per-theme tables carry names and are checked here, byte for byte. OWN,
        // WILDERNESS, MVUM and LABELS are shared by every theme and have no rows to compare.
        if (STOPS[i].name != name || GROUNDS[i].name != name || LANDS[i].name != name ||
            LINES[i].name != name)
            return false;
    }
    // Reached only when all five tables name the same theme in every row.
    return true;
}
// A mismatch stops the build with this message. A row moved in all five tables at once still
// passes, and it then changes which theme a fixed index such as make_builtin(0) returns.
static_assert(rows_name_the_same_themes(),
              "the built-in theme tables must list the themes in one order");

}  // namespace tarnic_engine::theme::detail
