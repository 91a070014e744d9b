#pragma once

#include "foundation/String.h"

// The edges of a parent window that a child keeps its distance to.
enum AnchorEdge { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };

// A comma-separated list of edge names ("right,top") as a set of AnchorEdge bits. Names are
// exact and case-sensitive, and items are not trimmed, so "right, top" is only the right edge.
int ParseAnchors(const slib::string& text);
