'use strict';
/*
 * Where a page script holds characters above 127. The providers escape them as \u units when they
 * serve a script, which means the same only inside string literals, template literals and
 * comments; anywhere else (an identifier, a regular expression, white space) the escaped script
 * would say something else or not parse.
 *
 * Use: nonAsciiOutsideLiterals(source) -> [{ line, column, char }] (empty when the script keeps
 * to the rule).
 */

const acorn = require('acorn');

function nonAsciiOutsideLiterals(source) {
  const allowed = [];
  const tokenizer = acorn.tokenizer(source, {
    ecmaVersion: 'latest',
    allowHashBang: true,
    onComment: (block, text, start, end) => allowed.push([start, end])
  });
  for (const token of tokenizer) {
    if (token.type === acorn.tokTypes.string || token.type === acorn.tokTypes.template) allowed.push([token.start, token.end]);
  }
  allowed.sort((a, b) => a[0] - b[0]);

  const found = [];
  let k = 0;
  let line = 1, lineStart = 0;
  for (let i = 0; i < source.length; i++) {
    const c = source.charCodeAt(i);
    if (c === 10) {
      line++;
      lineStart = i + 1;
    }
    if (c < 128) continue;
    while (k < allowed.length && allowed[k][1] <= i) k++;
    if (k < allowed.length && allowed[k][0] <= i) continue;
    found.push({ line, column: i - lineStart + 1, char: source[i] });
  }
  return found;
}

module.exports = { nonAsciiOutsideLiterals };
