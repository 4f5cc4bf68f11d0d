#include "korvel/invocation.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace korvel;

using Args = std::vector<std::string>;

// A name the launcher may be started under, and the token it gives.
struct TokenCase {
  const char* what;
  const char* name;
  std::optional<std::string> token;
};

// GoogleTest shows a failing row by the name it tries.
void PrintTo(const TokenCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.name)); }

template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& row) {
  return support::testName(row.param.what);
}

class InvocationToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(InvocationToken, FromTheFileName) { EXPECT_EQ(invocationToken(GetParam().name), GetParam().token); }

const std::vector<TokenCase> kNames = {
    {"plain name", "Korvel_installer_abc123.lin", "abc123"},
    {"relative path", "./Korvel_installer_abc123.lin", "abc123"},
    {"one character", "Korvel_installer_x.lin", "x"},
    {"empty token", "Korvel_installer_.lin", std::nullopt},
    {"lin before the marker", "Korvel.lin_installer_abc", std::nullopt},
    {"no lin", "Korvel_installer_abc", std::nullopt},
    {"no installer marker", "Korvel_abc.lin", std::nullopt},
    {"no markers", "Korvel", std::nullopt},
    {"empty name", "", std::nullopt},
    {"last installer marker wins", "a_installer_b_installer_tok.lin", "tok"},
    {"last lin wins", "a_installer_one.lin.two.lin", "one.lin.two"},
    {"text after the last lin", "a_installer_tok.lin (1).download", "tok"},
    {"lin begins a longer extension", "a_installer_tok.linux", "tok"},
    // Only the file's own name counts, never a directory on the way.
    {"markers only in a directory", "/home/u/Down_installer_loads/Korvel.lin", std::nullopt},
    {"options only in a directory", "/home/u/setup_installer_a -j 7/bin/Korvel.lin", std::nullopt},
    {"the file name wins over a directory", "/home/u/x_installer_a.lin/Korvel_installer_b.lin", "b"},
    {"blanks, quotes and dollars kept", "Korvel_installer_a b 'c' $d.lin", "a b 'c' $d"},
    {"empty token before the last marker", "_installer_.lin_installer_z.lin", "z"},
    {"token that begins with .lin", "x_installer_.linq.lin", ".linq"},
};

INSTANTIATE_TEST_SUITE_P(Names, InvocationToken, ::testing::ValuesIn(kNames), rowName<TokenCase>);

// A second download of the same file is saved as "... (1).lin" by Chromium
// and as "...(1).lin" by Firefox; the token is the same.
const std::vector<TokenCase> kBrowserCopies = {
    {"no copy number", "Korvel_installer_abc.lin", "abc"},
    {"Chromium copy", "Korvel_installer_abc (1).lin", "abc"},
    {"Firefox copy", "Korvel_installer_abc(1).lin", "abc"},
    {"Chromium copy 12", "Korvel_installer_abc (12).lin", "abc"},
    {"Firefox copy 12", "Korvel_installer_abc(12).lin", "abc"},
    {"Chromium copy in a path", "/home/u/Downloads/Korvel_installer_abc (3).lin", "abc"},
    {"copy still downloading", "Korvel_installer_abc (1).lin.part", "abc"},
    // Not a copy number: kept as it stands.
    {"letter kept", "Korvel_installer_abc(x).lin", "abc(x)"},
    {"blank before the digit kept", "Korvel_installer_abc( 1).lin", "abc( 1)"},
    {"blank after the digit kept", "Korvel_installer_abc(1 ).lin", "abc(1 )"},
    {"empty parentheses kept", "Korvel_installer_abc().lin", "abc()"},
    {"digit and letter kept", "Korvel_installer_abc(1a).lin", "abc(1a)"},
    {"negative number kept", "Korvel_installer_abc(-1).lin", "abc(-1)"},
    {"number inside the token kept", "Korvel_installer_a(1)b.lin", "a(1)b"},
    {"no opening parenthesis kept", "Korvel_installer_abc 1).lin", "abc 1)"},
    // Only the last copy number goes, with only the one blank before it.
    {"last of two Chromium copy numbers", "Korvel_installer_abc (1) (2).lin", "abc (1)"},
    {"last of two Firefox copy numbers", "Korvel_installer_abc(1)(2).lin", "abc(1)"},
    {"doubled opening parenthesis", "Korvel_installer_abc((1).lin", "abc("},
    {"one of two blanks", "Korvel_installer_abc  (1).lin", "abc "},
    {"copy number left as the token", "Korvel_installer_(1) (1).lin", "(1)"},
    {"copy number after the last marker", "a_installer_b (1)_installer_c (2).lin", "c"},
    // Nothing left: no token, as for an empty one.
    {"only a copy number", "Korvel_installer_(1).lin", std::nullopt},
    {"a blank and a copy number", "Korvel_installer_ (1).lin", std::nullopt},
    {"only a long copy number", "Korvel_installer_(123456789012345678901234567890).lin", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(BrowserCopyNumberIsDropped, InvocationToken, ::testing::ValuesIn(kBrowserCopies),
                         rowName<TokenCase>);

// A download's name, and whether the token in it may reach the application.
struct UsabilityCase {
  const char* what;
  const char* name;
  bool usable;
};

void PrintTo(const UsabilityCase& c, std::ostream* out) { *out << ::testing::PrintToString(std::string(c.name)); }

// A download's name is chosen by whoever offers the file: a token that could
// split into words or pass for an option never reaches the application, and
// the launcher names it.
class TokenUsability : public ::testing::TestWithParam<UsabilityCase> {};

TEST_P(TokenUsability, UnusableTokenIsLeftOutAndNamed) {
  const UsabilityCase& c = GetParam();
  const char* argv[] = {c.name, nullptr};
  const auto token = invocationToken(c.name);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(tokenIsUsable(*token), c.usable);
  EXPECT_EQ(payloadArguments(1, argv), c.usable ? Args({"-st", *token}) : Args());
  EXPECT_EQ(refusedInvocationToken(1, argv), c.usable ? std::nullopt : token);
}

const std::vector<UsabilityCase> kDownloadNames = {
    {"plain token", "Korvel_installer_tok1.lin", true},
    {"punctuation", "Korvel_installer_a=b+c_d~(x).lin", true},
    {"letter beyond ASCII", "Korvel_installer_Zm9v\u00e9.lin", true},
    {"options after a blank", "Korvel_installer_tok1 -j 666 -s attacker@evil hunter2.lin", false},
    {"leading dash in a second download", "Korvel_installer_-j evil (1).lin", false},
    {"the token option itself", "Korvel_installer_-st.lin", false},
    {"two words", "Korvel_installer_tok2 help.lin", false},
    {"tab", "Korvel_installer_a\tb.lin", false},
    {"line feed", "Korvel_installer_a\nb.lin", false},
    {"DEL", "Korvel_installer_a\x7f.lin", false},
    {"terminal escape", "Korvel_installer_a\x1b[31m.lin", false},
};

INSTANTIATE_TEST_SUITE_P(Downloads, TokenUsability, ::testing::ValuesIn(kDownloadNames), rowName<UsabilityCase>);

TEST(PayloadArguments, OwnArgumentsWinOverTheToken) {
  const char* argv[] = {"Korvel_installer_tok.lin", "", "a b", "-st", nullptr};
  EXPECT_EQ(payloadArguments(2, argv), Args({""}));
  EXPECT_EQ(payloadArguments(4, argv), Args({"", "a b", "-st"}));
  // Own arguments are the user's: no token is refused then.
  const char* withArguments[] = {"Korvel_installer_-j x.lin", "-j", nullptr};
  EXPECT_EQ(refusedInvocationToken(2, withArguments), std::nullopt);
}

TEST(PayloadArguments, TokenOnlyWithoutArguments) {
  const char* withToken[] = {"/dl/Korvel_installer_tok.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withToken), Args({"-st", "tok"}));
  const char* withoutToken[] = {"/dl/Korvel.lin", nullptr};
  EXPECT_EQ(payloadArguments(1, withoutToken), Args());
  // With a count of 0 even argv[0] is null, so there is no name to search for a token.
  const char* none[] = {nullptr};
  EXPECT_EQ(payloadArguments(0, none), Args());
}

}  // namespace
