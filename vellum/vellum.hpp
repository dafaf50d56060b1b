#pragma once
// The software GUI toolkit: working pixels, paint primitives, layer stacks, frame finishing and
// their parallel loops.
#include "vellum/geom.hpp"
#include "vellum/group.hpp"
#include "vellum/paint/canvas.hpp"
#include "vellum/paint/finalize.hpp"
#include "vellum/paint/flatten.hpp"
#include "vellum/paint/overlay.hpp"
#include "vellum/paint/paint.hpp"
#include "vellum/paint/shadow.hpp"
#include "vellum/paint/shape.hpp"
#include "vellum/paint/squircle.hpp"
#include "vellum/par.hpp"
#include "vellum/pixel.hpp"
#include "vellum/stack.hpp"
#include "vellum/theme.hpp"
