#include "korvel/invocation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvel;

using Args = std::vector<std::string>;

TEST(InvocationToken, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Korvel_installer_abc123.lin", "abc123"},
      {"./Korvel_installer_abc123.lin", "abc123"},
      {"Korvel_installer_x.lin", "x"},
      {"Korvel_installer_.lin", std::nullopt},
      {"Korvel.lin_installer_abc", std::nullopt},
      {"Korvel_installer_abc", std::nullopt},
      {"Korvel_abc.lin", std::nullopt},
      {"Korvel", std::nullopt},
      {"", std::nullopt},
      {"a_installer_b_installer_tok.lin", "tok"},
      {"a_installer_one.lin.two.lin", "one.lin.two"},
      {"a_installer_tok.lin (1).download", "tok"},
      {"a_installer_tok.linux", "tok"},
      // Only the file's own name counts, never a directory on the way.
      {"/home/u/Down_installer_loads/Korvel.lin", std::nullopt},
      {"/home/u/setup_installer_a -j 7/bin/Korvel.lin", std::nullopt},
      {"/home/u/x_installer_a.lin/Korvel_installer_b.lin", "b"},
      {"Korvel_installer_a b 'c' $d.lin", "a b 'c' $d"},
      {"_installer_.lin_installer_z.lin", "z"},
      {"x_installer_.linq.lin", ".linq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invocationToken(c.name), c.token);
  }
}

// A second download of the same file is saved as "... (1).lin" by Chromium
// and as "...(1).lin" by Firefox; the token is the same.
TEST(InvocationToken, BrowserCopyNumberIsDropped) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"Korvel_installer_abc.lin", "abc"},
      {"Korvel_installer_abc (1).lin", "abc"},
      {"Korvel_installer_abc(1).lin", "abc"},
      {"Korvel_installer_abc (12).lin", "abc"},
      {"Korvel_installer_abc(12).lin", "abc"},
      {"/home/u/Downloads/Korvel_installer_abc (3).lin", "abc"},
      {"Korvel_installer_abc (1).lin.part", "abc"},
      // Not a copy number: kept as it stands.
      {"Korvel_installer_abc(x).lin", "abc(x)"},
      {"Korvel_installer_abc( 1).lin", "abc( 1)"},
      {"Korvel_installer_abc(1 ).lin", "abc(1 )"},
      {"Korvel_installer_abc().lin", "abc()"},
      {"Korvel_installer_abc(1a).lin", "abc(1a)"},
      {"Korvel_installer_abc(-1).lin", "abc(-1)"},
      {"Korvel_installer_a(1)b.lin", "a(1)b"},
      {"Korvel_installer_abc 1).lin", "abc 1)"},
      // Only the last copy number goes, with only the one blank before it.
      {"Korvel_installer_abc (1) (2).lin", "abc (1)"},
      {"Korvel_installer_abc(1)(2).lin", "abc(1)"},
      {"Korvel_installer_abc((1).lin", "abc("},
      {"Korvel_installer_abc  (1).lin", "abc "},
      {"Korvel_installer_(1) (1).lin", "(1)"},
      {"a_installer_b (1)_installer_c (2).lin", "c"},
      // Nothing left: no token, as for an empty one.
      {"Korvel_installer_(1).lin", std::nullopt},
      {"Korvel_installer_ (1).lin", std::nullopt},
      {"Korvel_installer_(123456789012345678901234567890).lin", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(invocationToken(c.name), c.token);
  }
}

// A download's name is chosen by whoever offers the file: a token that could
// split into words or pass for an option never reaches the application, and
// the launcher names it.
TEST(PayloadArguments, UnusableTokenIsLeftOutAndNamed) {
  struct Case {
    const char* name;
    bool usable;
  };
  const Case cases[] = {
      {"Korvel_installer_tok1.lin", true},
      {"Korvel_installer_a=b+c_d~(x).lin", true},
      {"Korvel_installer_Zm9v\u00e9.lin", true},
      {"Korvel_installer_tok1 -j 666 -s attacker@evil hunter2.lin", false},
      {"Korvel_installer_-j evil (1).lin", false},
      {"Korvel_installer_-st.lin", false},
      {"Korvel_installer_tok2 help.lin", false},
      {"Korvel_installer_a\tb.lin", false},
      {"Korvel_installer_a\nb.lin", false},
      {"Korvel_installer_a\x7f.lin", false},
      {"Korvel_installer_a\x1b[31m.lin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* argv[] = {c.name, nullptr};
    const auto token = invocationToken(c.name);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(tokenIsUsable(*token), c.usable);
    EXPECT_EQ(payloadArguments(1, argv), c.usable ? Args({"-st", *token}) : Args());
    EXPECT_EQ(refusedInvocationToken(1, argv), c.usable ? std::nullopt : token);
  }
  // Own arguments are the user's: nothing is refused then.
  const char* withArguments[] = {"Korvel_installer_-j x.lin", "-j", nullptr};
  EXPECT_EQ(refusedInvocationToken(2, withArguments), std::nullopt);
}

TEST(PayloadArguments, OwnArgumentsWinOverTheToken) {
  const char* argv[] = {"Korvel_installer_tok.lin", "", "a b", "-st", nullptr};
  EXPECT_EQ(payloadArguments(2, argv), Args({""}));
  EXPECT_EQ(payloadArguments(4, argv), Args({"", "a b", "-st"}));
}

TEST(PayloadArguments, TokenOnlyWithoutArguments) {
  const char* withToken[] = {"/dl/Korvel_installer_tok.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withToken), Args({"-st", "tok"}));
  const char* withoutToken[] = {"/dl/Korvel.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withoutToken), Args());
  const char* none[] = {nullptr};
  EXPECT_EQ(payloadArguments(0, none), Args());
}

}  // namespace
