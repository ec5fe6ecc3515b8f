#pragma once
// The scanner's names for the start-tag vocabulary of tag/tag.hpp.

#include "tag/tag.hpp"

namespace tezu::html {

using tag::AttributeRecord;
using tag::CurrentTag;

}  // namespace tezu::html
