// The title cleaning rules of marbek written plainly with Go's regexp package, for
// bench/title_vs_go.sh: reads product names, one per line, from standard input and prints the
// cleaned title of each, one per line. The same 28 rules in the same order, each a full pass.
package main

import (
	"bufio"
	"os"
	"regexp"
	"strings"
)

type rule struct {
	re   *regexp.Regexp
	with string
}

func removal(pattern string) rule { return rule{regexp.MustCompile(pattern), ""} }

// Rules 1-17: Japanese pack sizes and sales words, then English counts and pack words.
var counts = []rule{
	removal(`\d+(?:ｇ|g|ml)?\s*[×x]\s*\d+(?:個|枚|袋|本|箱|パック|ケース)(?:セット|入り?)?`),
	removal(`[（(]\d+(?:枚|個|袋|本|箱|パック|ケース|粒|錠|包)入り?[）)]`),
	removal(`\d+(?:枚|個|袋|本|箱|パック|ケース)セット`),
	removal(`\d+(?:枚|個|袋|本|杯|箱|パック|ケース|粒|錠|包)入り?`),
	removal(`(?:大容量|お徳用|お得用|業務用|増量|特大)`),
	removal(`(?i)\(\d+\s+\w+\s*/\s*\d+\s+\w+\s+per\s+\w+\)`),
	removal(`(?i)\(\s*(?:\d+\s*(?:pieces?|sheets?|bags?|sticks?|capsules?|packs?|bars?|pairs?|counts?|tablets?|sachets?|rolls?|shares?)[\s\w]*|trial\s+size|\d+g\s+each|\d+(?:\.\d+)?\s*(?:g|kg|ml|oz|l|cc|fl\.?\s*oz))\s*\)`),
	removal(`(?i)\s*-?\s*total\s+length\s+approx\.?\s*\d+\s*cm`),
	removal(`(?i)\s*-?\s*\d+g\s+large\s+pack`),
	removal(`(?i)\s*-\s+\d+[\s-]*(?:shares?\s+pack|pieces?|packs?|capsules?|sticks?|bags?|bars?|counts?|tablets?|sachets?|shares?)(?:\s+(?:set|pack))?\b`),
	removal(`(?i)\s*-\s+\d+(?:\.\d+)?\s*(?:g|kg|ml|cc|fl\.?\s*oz)\b`),
	removal(`(?i)\b(?:pack|set|box|case)\s+of\s+\d+\b`),
	removal(`(?i)\b\d+[\s-]*count\b`),
	removal(`(?i)\b(?:qty|quantity)\s*:?\s*\d+\b`),
	removal(`(?i)\b(?:multi[\s-]?pack|value\s+pack|bulk\s+pack|family\s+pack|economy\s+pack|bonus\s+pack)\b`),
	removal(`(?i)(?:\s+[×x]\s*)?\b\d+[\s-]*(?:pieces?|packs?|bags?|sticks?|sheets?|capsules?|bars?|pairs?|counts?|tablets?|sachets?|rolls?|shares?\s+pack|shares?)(?:\s+(?:set|pack))?\b`),
	removal(`(?i)\b\d+(?:\.\d+)?\s*fl\.?\s*oz\b`),
}

var (
	quantity   = regexp.MustCompile(`(?i)\b(\d+(?:\.\d+)?)\s*(g|kg|ml|mL|oz|l|cc|lbs?|ounces?)\b`) // 18
	multiplier = regexp.MustCompile(`(?i)\s*[×x]\s*\d+\b`)                                     // 19
	// Rules 20-22, then 24-27 (23 is a plain text replacement).
	tidy = []rule{
		removal(`[（(]\s*[）)]`),
		{regexp.MustCompile(`\s{2,}（`), "（"},
		{regexp.MustCompile(`\s{2,}`), " "},
	}
	trailing = []rule{
		removal(`\s*[-–—]\s*$`),
		removal(`\s*\|\s*$`),
		removal(`\s*,\s*$`),
		{regexp.MustCompile(`\s{2,}`), " "},
	}
)

// A weight or volume stays when "SPF" stands in the four bytes before the first place its text
// occurs in the text as it was before this rule.
func removeQuantities(s string) string {
	return quantity.ReplaceAllStringFunc(s, func(m string) string {
		at := strings.Index(s, m)
		from := at - 4
		if from < 0 {
			from = 0
		}
		if strings.Contains(strings.ToUpper(s[from:at]), "SPF") {
			return m
		}
		return ""
	})
}

func isASCIILetter(c byte) bool { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') }

// A match that starts with an x right after a letter ends a word ("Max 3") and stays.
func removeMultipliers(s string) string {
	var b strings.Builder
	last := 0
	for _, m := range multiplier.FindAllStringIndex(s, -1) {
		if (s[m[0]] == 'x' || s[m[0]] == 'X') && m[0] > 0 && isASCIILetter(s[m[0]-1]) {
			continue
		}
		b.WriteString(s[last:m[0]])
		last = m[1]
	}
	b.WriteString(s[last:])
	return b.String()
}

func apply(rules []rule, s string) string {
	for _, r := range rules {
		s = r.re.ReplaceAllLiteralString(s, r.with)
	}
	return s
}

func cleanTitle(s string) string {
	s = strings.NewReplacer("\n", " ", "\r", " ", "\t", " ", "\v", " ", "\f", " ").Replace(s)
	s = apply(counts, s)
	s = removeQuantities(s)
	s = removeMultipliers(s)
	s = apply(tidy, s)
	s = strings.ReplaceAll(s, " \u3000", "\u3000")
	s = apply(trailing, s)
	return strings.TrimSpace(s)
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<26)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		out.WriteString(cleanTitle(strings.TrimSpace(in.Text())))
		out.WriteByte('\n')
	}
	if err := in.Err(); err != nil {
		os.Stderr.WriteString(err.Error() + "\n")
		os.Exit(1)
	}
}
