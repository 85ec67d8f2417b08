// What the conformance data does not show: origin equality across host kinds, fresh opaque
// origins, blob inner origins, default ports, the parser's error messages and input that is
// not UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "url/errors.h"
#include "url/origin.h"
#include "url/url.h"

namespace zembu::url {
namespace {

// Feeds literal URLs to the parser and checks the result, its origin or its error. Two helpers
// carry most of the tests: must_parse turns a refused input into a recorded test failure and hands
// back an empty Url so the test can go on, and origin_of passes that Url to origin. The table
// tests loop over input and expected value and print the input on a mismatch, which is how a
// failing row is found. Tests that expect failure, or need the parse result itself, call parse
// directly and check ok() before they read the value.
Url must_parse(std::string_view input) {
  auto url = parse(input);
  EXPECT_TRUE(url.ok()) << input << ": " << url.error().message;
  return url.ok() ? std::move(url.value()) : Url{};
}

// Every call parses and derives anew, so two calls on the same opaque input give unequal origins.
// Tests of opaque origins therefore compare the serialization or keep the Origin in a variable.
Origin origin_of(std::string_view input) {
  return origin(must_parse(input));
}

TEST(UrlOrigin, EqualityOfTupleOrigins) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"https://app.zembu.example/a?q#f", "https://app.zembu.example:443/b", true},
      {"https://APP.zembu.example/", "https://app.zembu.example/", true},
      {"https://app.zembu.example/", "http://app.zembu.example/", false},
      {"https://app.zembu.example/", "https://app.zembu.example:8443/", false},
      {"https://app.zembu.example/", "https://zembu.example/", false},
      {"https://app.zembu.example/", "https://app.zembu.example./", false},
      {"https://user:pw@app.zembu.example/", "https://app.zembu.example/", true},
      {"http://127.0.0.1/", "http://0x7f.0.0.1/", true},
      {"http://127.0.0.1/", "http://2130706433/", true},
      {"http://127.0.0.1/", "http://127.0.0.2/", false},
      {"http://[::1]/", "http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", true},
      {"http://[::1]/", "http://[::2]/", false},
      {"http://[::7f00:1]/", "http://127.0.0.1/", false},
      {"ws://h/", "wss://h/", false},
      {"ws://h:80/", "ws://h/", true},
      {"ftp://h:21/", "ftp://h/", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_of(c.a) == origin_of(c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(UrlOrigin, HostsOfDifferentKindsAreUnequal) {
  // Hosts with the same serialization but different kinds: no URL parses to these pairs,
  // so the records are built by hand.
  Origin domain{false, 0, "http", Host{HostKind::Domain, "1.2.3.4", 0, {}}, 80};
  // The address is held as a number, first part in the highest byte: 0x01020304 is 1.2.3.4. The
  // text is left empty.
  Origin ipv4{false, 0, "http", Host{HostKind::Ipv4, "", 0x01020304, {}}, 80};
  Origin opaque_host{false, 0, "http", Host{HostKind::Opaque, "1.2.3.4", 0, {}}, 80};
  // Equal text with unequal origins: comparing serializations could not replace operator==.
  EXPECT_EQ(domain.serialize(), ipv4.serialize());
  EXPECT_FALSE(domain == ipv4);
  EXPECT_FALSE(domain == opaque_host);
  // Ties the hand-built record to what the parser yields, including port 80 filled in from the
  // scheme.
  EXPECT_TRUE(ipv4 == origin_of("http://1.2.3.4/"));
  // An address compares by its bytes, whatever text a record happens to carry.
  Origin ipv4_with_text = ipv4;
  ipv4_with_text.host.text = "stale";
  EXPECT_TRUE(ipv4 == ipv4_with_text);
}

TEST(UrlOrigin, OpaqueOriginsAreFreshAndEqualOnlyToThemselves) {
  for (const char* input : {"about:blank", "data:text/plain,hi", "mailto:a@b.c", "file:///tmp/x",
                            "zembu-reveal:42", "blob:not-a-url", "javascript:void(0)"}) {
    // Parsed once, so the two origins below differ although they come from the very same Url.
    const Url url = must_parse(input);
    const Origin a = origin(url);
    const Origin b = origin(url);
    EXPECT_TRUE(a.opaque) << input;
    EXPECT_EQ(a.serialize(), "null");
    EXPECT_TRUE(a == a) << input;
    // A copy keeps opaque_id and so stays equal to its source; only a new call to origin gives a
    // new identity.
    const Origin copy = a;
    EXPECT_TRUE(copy == a) << input;
    EXPECT_FALSE(a == b) << input;
    EXPECT_NE(a.opaque_id, b.opaque_id);
    EXPECT_FALSE(a == origin_of("https://app.zembu.example/")) << input;
  }
}

TEST(UrlOrigin, BlobUrlsTakeTheOriginOfTheirInnerUrl) {
  struct Case {
    const char* input;
    const char* origin;
  };
  const Case cases[] = {
      {"blob:https://app.zembu.example/9a1c-77", "https://app.zembu.example"},
      {"blob:http://localhost:8080/uuid", "http://localhost:8080"},
      {"blob:https://app.zembu.example:443/x?q#f", "https://app.zembu.example"},
      // Our rule: whatever the inner URL's scheme, nested blob URLs included.
      {"blob:ws://h:81/", "ws://h:81"},
      {"blob:ftp://h/", "ftp://h"},
      {"blob:blob:https://h/", "https://h"},
      {"BLOB:Blob: blob:https://h:8/", "https://h:8"},
      {"blob:file:///tmp/x", "null"},
      {"blob:data:,x", "null"},
      {"blob:", "null"},
      {"blob:blob:", "null"},
      {"blob:blob:/x", "null"},
      {"blob:blob://h/x", "null"},
      {"blob:https://", "null"},
  };
  for (const auto& c : cases) {
    // Compared as text because the null rows are opaque, and a fresh opaque origin equals no
    // other.
    EXPECT_EQ(origin_of(c.input).serialize(), c.origin) << c.input;
  }
  EXPECT_TRUE(origin_of("blob:https://h/a") == origin_of("https://h/b"));
}

TEST(UrlOrigin, DeeplyNestedBlobUrlsStayCheap) {
  std::string input;
  // Builds 1,000,000 bytes of prefix. One stack frame per layer could exhaust the stack, and
  // copying the rest at each layer would move about 200,000 * 500,000 = 10^11 bytes.
  for (int i = 0; i < 200000; ++i) input += "blob:";
  EXPECT_EQ(origin_of(input + "https://h/").serialize(), "https://h");
  EXPECT_EQ(origin_of(input + "about:blank").serialize(), "null");
}

TEST(UrlOrigin, SerializationOmitsOnlyTheDefaultPort) {
  struct Case {
    const char* input;
    const char* origin;
  };
  // Whether a port is written depends on the scheme: 443 vanishes for https but stays for http. In
  // 0x7f.1 the last part fills the remaining three bytes, which gives 127.0.0.1.
  const Case cases[] = {
      {"https://h/", "https://h"},
      {"https://h:443/", "https://h"},
      {"https://h:80/", "https://h:80"},
      {"http://h:80/", "http://h"},
      {"http://h:443/", "http://h:443"},
      {"ws://h/", "ws://h"},
      {"wss://h:443/", "wss://h"},
      {"ftp://h:21/", "ftp://h"},
      {"ftp://h:22/", "ftp://h:22"},
      {"http://[::1]:81/", "http://[::1]:81"},
      {"http://0x7f.1/", "http://127.0.0.1"},
  };
  for (const auto& c : cases) {
    const Origin o = origin_of(c.input);
    EXPECT_EQ(o.serialize(), c.origin) << c.input;
    EXPECT_FALSE(o.opaque);
  }
  // The port is filled in with the scheme's default.
  EXPECT_EQ(origin_of("https://h/").port, 443);
  EXPECT_EQ(origin_of("http://h/").port, 80);
  EXPECT_EQ(origin_of("ws://h/").port, 80);
  EXPECT_EQ(origin_of("wss://h/").port, 443);
  EXPECT_EQ(origin_of("ftp://h/").port, 21);
  EXPECT_EQ(origin_of("https://h:8443/").port, 8443);
}

TEST(UrlParse, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  // No default is an absent value, not port 0, which is a port a URL can carry.
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are lower case once parsed
  const Url url = must_parse("https://h:443/");
  // The parser drops a port equal to the scheme's default, so the Url has none here, while the
  // origin of the same address reports 443.
  EXPECT_EQ(url.port, std::nullopt);
  EXPECT_EQ(url.port_text(), "");
  EXPECT_EQ(must_parse("https://h:0/").port, 0);
  // The port is compared as a number: 00443 is 443 and is dropped like it. A scheme without a
  // default, like foo below, keeps its 443.
  EXPECT_EQ(must_parse("https://h:00443/").port, std::nullopt);
  EXPECT_EQ(must_parse("foo://h:443/").port, 443);
}

TEST(UrlParse, FailuresNameTheirCause) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Several rows sit just past a limit: 65536 is one above the largest port, 256 one above the
  // largest last part, and 0x100000000 is 2^32, one above the largest address. %25 and %00 are
  // decoded before the host is checked, so they fail as '%' and NUL. The bytes E2 80 8D are a zero
  // width joiner, which may not start a label. A host under foo is not treated as a domain and
  // gets its own message.
  const Case cases[] = {
      {"", errors::kNoBase},
      {"app.zembu.example", errors::kNoBase},
      {"/path", errors::kNoBase},
      {"https://", errors::kMissingHost},
      {"https://:443/", errors::kMissingHost},
      {"https://user:pw@/", errors::kCredentialsWithoutHost},
      {"https://h:65536/", errors::kPortOutOfRange},
      {"https://h:99999999999999999999/", errors::kPortOutOfRange},
      {"https://h:44x/", errors::kInvalidPort},
      {"https://[::1/", errors::kIpv6Unclosed},
      {"https://[1::2::3]/", errors::kIpv6},
      {"https://[::1.2.3.256]/", errors::kIpv6},
      {"https://1.2.3.256/", errors::kIpv4},
      {"https://1.2.3.4.5/", errors::kIpv4},
      {"https://0x100000000/", errors::kIpv4},
      {"https://a b/", errors::kDomainCodePoint},
      {"https://a%25b/", errors::kDomainCodePoint},
      {"https://%00/", errors::kDomainCodePoint},
      {"https://\xE2\x80\x8D.example/", errors::kDomain},
      {"foo://a b/", errors::kHostCodePoint},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    // The assertion must stop the test here, since a successful result has no error to read below.
    ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error().message, c.message) << c.input;
  }
}

TEST(UrlParse, RelativeUrlsNeedABaseWithAHierarchicalPath) {
  const Url base = must_parse("https://app.zembu.example/a/b?q");
  // From /a/b the last segment goes first, then ".." removes a, which leaves /c. The base's query
  // is not carried over.
  auto url = parse("../c", &base);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://app.zembu.example/c");
  const Url mail = must_parse("mailto:a@b.c");
  EXPECT_EQ(parse("x", &mail).error().message, errors::kNoBase);
  // A lone fragment is the exception: it needs no path to resolve against, so a mailto base will
  // do.
  auto fragment = parse("#top", &mail);
  ASSERT_TRUE(fragment.ok());
  EXPECT_EQ(fragment->href(), "mailto:a@b.c#top");
}

TEST(UrlParse, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: failure
  };
  // One replacement character, %EF%BF%BD, stands for each longest broken piece. E2 82 is the start
  // of a valid sequence and gives one. ED A0 80 encodes a surrogate, where A0 may not follow ED,
  // so each byte gives one, three in all. In an https host the replacement character is itself
  // refused, raw or percent-encoded.
  const Case cases[] = {
      {"https://h/\xFF", "https://h/%EF%BF%BD"},
      {"https://h/?\xC3", "https://h/?%EF%BF%BD"},
      {"https://h/#\xE2\x82", "https://h/#%EF%BF%BD"},
      {"https://h/\xC3\xA9\xED\xA0\x80", "https://h/%C3%A9%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"foo://\xC0\xAF/", "foo://%EF%BF%BD%EF%BF%BD/"},
      {"https://\xFF.example/", nullptr},
      {"https://%FF.example/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok()) << c.input;
    } else {
      ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(UrlParse, EmbeddedNulBytesAreData) {
  // The length is given because a string built from the bare literal would end at the first NUL.
  const std::string input("https://h/a\0b?c\0#d\0e\0", 21);  // the last NUL is trimmed
  EXPECT_EQ(must_parse(input).href(), "https://h/a%00b?c%00#d%00e");
  EXPECT_FALSE(parse(std::string("https://a\0b/", 12)).ok());
}

TEST(UrlDomain, StrictAndLenientDomainToAscii) {
  struct Case {
    const char* domain;
    const char* lenient;  // nullptr: failure
    const char* strict;
  };
  // The literal with \xBC is split because a hex escape takes in every hex digit after it, and the
  // c of "cher" is one. Strict mode also refuses underscores, empty labels and broken Punycode; an
  // empty domain or a forbidden character fails in both modes.
  const Case cases[] = {
      {"App.Zembu.EXAMPLE", "app.zembu.example", "app.zembu.example"},
      {"B\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"a_b.example", "a_b.example", nullptr},
      {"a..b", "a..b", nullptr},
      {"xn--a", "xn--a", nullptr},
      {"", nullptr, nullptr},
      {"a<b", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto lenient = domain_to_ascii(c.domain, false);
    auto strict = domain_to_ascii(c.domain, true);
    // Failure is mapped to a text of its own, so one comparison covers both outcomes and a wrong
    // one shows in the message.
    EXPECT_EQ(lenient.ok() ? *lenient : "(failure)", c.lenient ? c.lenient : "(failure)")
        << c.domain;
    EXPECT_EQ(strict.ok() ? *strict : "(failure)", c.strict ? c.strict : "(failure)") << c.domain;
  }
}

}  // namespace
}  // namespace zembu::url
