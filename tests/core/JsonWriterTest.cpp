/*
 * Checks JsonQuote and JsonWriter by their exact output: escaping of quotes, backslashes, control
 * bytes and broken UTF-8, and where commas fall when objects and arrays nest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/JsonWriter.h"

namespace {

using vantoro::core::JsonQuote;
using vantoro::core::JsonWriter;

TEST(JsonWriterTest, QuotesWhatJsonCannotHoldAsIs) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\r\""},
      {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
      {"Ästhetik €", "\"Ästhetik €\""},
      {"bad \xC3(", "\"bad \xEF\xBF\xBD(\""},  // a lead byte without its trail
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;
}

TEST(JsonWriterTest, PlacesCommasInNestedContainers) {
  std::ostringstream out;
  JsonWriter j(out);
  // Key leaves the writer waiting for a value, so the array that follows gets no comma before its
  // '['.
  j.BeginObject().Member("a", 1).Key("list").BeginArray();
  j.BeginObject().Member("x", true).EndObject();
  j.BeginObject().EndObject();
  j.Int(-3).Null();
  // INFINITY is expected to come out as null, because JSON has no literal for a non-finite number.
  j.EndArray().Member("d", 0.5).Member("inf", INFINITY).Member("s", std::string("t")).EndObject();
  EXPECT_EQ(out.str(), "{\"a\":1,\"list\":[{\"x\":true},{},-3,null],\"d\":0.5,\"inf\":null,\"s\":\"t\"}");
}

}  // namespace
