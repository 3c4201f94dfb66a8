/*
 * Checks that secrets typed on a command line are hidden wherever that line is shown. A line is
 * split into words, and the words following certain keywords are masked; lines that cannot be
 * split get a yes or no answer from their raw text. For log texts, a LogRedaction object holds the
 * secrets, and masking lasts as long as it does.
 */
#include "lib/utils/secret_words.h"

#include <gtest/gtest.h>

#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {
namespace secret_words_test {

TEST(SecretWords, OneRuleWhereverTheWordsStand) {
    struct Case {
        std::string line, masked;
    };
    // The word after a keyword is its value even when it looks like a keyword itself, as in
    // "password password". Shortened commands such as "m a" count as access control too.
    const std::vector<Case> cases = {
        {"manage acl create user bob password x", "manage acl create user bob password ****"},
        {"m a change-password user bob old x new y", "m a change-password user bob old **** new ****"},
        {"watch 1 1 manage acl create user bob password x", "watch 1 1 manage acl create user bob password ****"},
        {"collectinfo --ssh-pwd p --ssh-key-pwd q", "collectinfo --ssh-pwd **** --ssh-key-pwd ****"},
        {"manage acl create user bob password", "manage acl create user bob password"},  // no value, no secret
        {"show config like password x", "show config like password x"},               // not access control
        {"manage acl create user bob password password", "manage acl create user bob password ****"},
    };
    for (const Case& c : cases) {
        auto words = split_words(c.line);
        EXPECT_EQ(join(mask_secrets(words), " "), c.masked) << c.line;
        // The two functions must agree: a line carries a secret exactly when masking changes it.
        EXPECT_EQ(line_carries_secret(words), c.masked != c.line) << c.line;
    }
}

TEST(SecretWords, RawLinesThatCannotBeSplit) {
    EXPECT_TRUE(raw_line_carries_secret("manage acl create user bob password \"unbal"));
    EXPECT_TRUE(raw_line_carries_secret("x \"--ssh-pwd\" 'y"));
    EXPECT_FALSE(raw_line_carries_secret("show config like \"unbal"));
}

TEST(LogRedaction, MasksWholeTextsWhileItLives) {
    struct Case {
        std::vector<std::string> secrets;
        std::string text, shown;
    };
    // A secret made of letters is left alone inside longer words, so "a" does not touch "manage"
    // or "acl"; "-x" is masked even right behind a letter.
    const std::vector<Case> cases = {
        {{"s3cr3t"}, "user bob password s3cr3t: command not found.", "user bob password ****: command not found."},
        {{"a"}, "manage acl password a", "manage acl password ****"},  // only where it stands whole
        {{"two words"}, "x two words y", "x **** y"},
        {{"-x"}, "a-x -x", "a**** ****"},
    };
    for (const Case& c : cases) {
        {
            // The inner braces end r's life before the last check, which expects the text unmasked
            // again.
            LogRedaction r(c.secrets);
            EXPECT_EQ(redact_secrets(c.text), c.shown) << c.text;
        }
        EXPECT_EQ(redact_secrets(c.text), c.text) << c.text;
    }
}

}  // namespace secret_words_test
}  // namespace zv
