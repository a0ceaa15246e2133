// Prints the test tables with Node's WHATWG results: URL inputs (href, or null on failure), inputs
// given as bytes (decoded by TextDecoder first), and form-encoded texts (URLSearchParams pairs).
import { writeFileSync } from "node:fs";

const inputs = [
  "https://example.com", "HTTPS://EXAMPLE.COM/A?B#C", "https://example.com:443/", "https://example.com:0443/x",
  "https://example.com:8443/p?q=1#f", "https://example.com:65535", "https://example.com:65536", "https://example.com:-1",
  "https://user@example.com", "https://user:pw@example.com/", "https://:pw@example.com", "https://@example.com",
  "https://a@b@example.com", "https://a:b:c@example.com", "https://us er@example.com", "https://ex ample.com",
  "https://", "https:", "https:example.com", "https:/example.com", "https:///example.com", "https:\\\\example.com\\a\\b",
  "https://example.com/a/./b/../c", "https://example.com/a/%2e%2E/c", "https://example.com/a/..", "https://example.com/.",
  "https://example.com/ä?ö#ü", "https://example.com/a b<c>\"d`e{f}g^h", "https://example.com/?a b'\"<>", "https://example.com/#a b\"<>`",
  "https://bücher.example/", "https://XN--BCHER-KVA.example/", "https://example.com./", "https://exa%6Dple.com/",
  "https://exa%zzmple.com/", "https://exa<mple.com", "https://exa^mple.com", "https://exa|mple.com", "https://exa%00mple.com",
  "https://127.0.0.1/", "https://0x7f.1/", "https://0177.0.0.1/", "https://2130706433/", "https://127.1/", "https://1.2.3.4.5/",
  "https://256.0.0.1/", "https://1.2.3.256/", "https://0x100000000/", "https://1.2.3.4./", "https://1.2.3.09/", "https://foo.09/",
  "https://foo.0x/", "https://[::1]/", "https://[2001:DB8::0:1]:8080/", "https://[::ffff:1.2.3.4]/", "https://[1:2:3:4:5:6:7:8]/",
  "https://[1::2::3]/", "https://[::1/", "https://[g::1]/", "https://[0:0:0:0:0:0:0:0]/", "https://[1:0:0:2:0:0:0:3]/",
  "http://example.com", "HTTP://Example.COM:80/", "ws://example.com:80/x", "wss://example.com:443/", "ftp://example.com:21/",
  "mailto:someone@example.com", "tel:+491234", "file:///etc/passwd", "file://localhost/etc", "file://host/share/x",
  "file:///C|/x", "file:C:/x/../..", "javascript:alert(1)", "data:text/html,<b>x</b>", "quorin://chats",
  "quorin://chats/room?x=1#y", "QUORIN://Chats", "quorin:chats", "quorin:///chats", "quorin://[::1]/", "quorin://a b/",
  "example.com", "//example.com", "/path", "", " ", "1https://x", "h_ttps://x", "a+b-c.d://x", "https://example.com\t/a\nb",
  "  https://example.com  ", "\u0001https://example.com\u001f", "https://example.com/%41%zz", "https://example.com?#",
  "https://example.com/a?b?c#d#e", "https://example.com\\a", "non-special://host\\path", "non-special://%41/",
  "sc://ñ/", "https://xn--/", "https://a..b/", "https://ex%C3%A4mple.com/", "https://%E4/", "https://example.com:/", "https://example.com:80a/",
  // host names through UTS #46: joiners, deviations, bidi, marks, punycode, mappings, hyphens, lengths
  "https://e\u200dx.example/", "https://e\u200cx.example/", "https://\u0915\u094d\u200d.example/",
  "https://\u1e9e.example/", "https://\u00df.example/", "https://fa\u00df.de/", "https://\u03c2.example/",
  "https://B\u00dcCHER.example/", "https://\u05d0\u05d1.example/", "https://a\u05d0.example/",
  "https://\u05d0a.example/", "https://1\u05d0.example/", "https://\u0627\u0661.example/",
  "https://\u0627\u0661\u06f1.example/", "https://\u0301a.example/", "https://a\u0301.example/",
  "https://xn--a.example/", "https://xn--ls8h.example/", "https://xn--zca.example/", "https://xn--ss-.example/",
  "https://xn--.example/", "https://xn---.example/", "https://xn--999999999999999.example/", "https://xn--bcher-kva.example/",
  "https://xn--bcher-kva-.example/", "https://XN--ZCA.example/", "https://xn--tda.example/", "https://\uff45xample.com/",
  "https://exa\uff05mple.com/", "https://a\u3002b/", "https://a\uff0eb\uff61c/", "https://ex\u00adample.com/",
  "https://-x.example/", "https://x-.example/", "https://ab--c.example/", "https://-\u00e4.example/", "https://\u00e4-.example/",
  "https://\u00e4\u00e4--x.example/", "https://\u{1f600}.example/", "https://\u0130.example/", "https://\u2132.example/",
  `https://${"\u00e4".repeat(70)}.example/`, `https://${"a".repeat(70)}.example/`, "https://\u00e4..b/", "https://\u00e4./",
  "https://\ufffd.example/", "https://%ef%bf%bd.example/", "https://ex%e2%80%8dx.example/", "https://%e1%ba%9e.example/",
  "https://\u0661.example/", "https://x.\u05d0/", "https://\u00e4_b.example/", "https://a*b\u00e4.example/",
  "https://\u2488.example/", "https://\u00e4.0x7f/", "https://\uff11\uff12\uff17.0.0.1/",
];
// UTF-8 byte sequences with ill-formed parts: one U+FFFD per maximal ill-formed subpart.
const byteInputs = [
  "https://x/\\xe2\\x82", "https://x/\\xe2\\x82a?\\xf0\\x9f\\x98#\\xc0\\xaf", "https://x/\\xed\\xa0\\x80",
  "https://x/\\xf4\\x90\\x80\\x80", "https://x/?\\xe2\\x82\\xe2\\x82", "https://x/\\xff\\xfe#\\xe0\\x80",
  "https://ex\\xe2\\x82.example/", "sc://a\\xe2\\x82/\\xf1\\x80", "quorin:\\xf0\\x90",
];
const forms = [
  "cut=%E2%82A&sur=%ED%A0%80&over=%C0%AF&ok=%F0%9F%98%80&end=%F0%9F%98&two=%E2%82%E2%82",
  "a=%F4%90%80%80&b=%E0%80%AF&c=%F0%9F%98%E2%82%AC&d=%FF%FE", "code=a+b%2Bc&&state=%41%zz&flag&=v&%=%2",
];
const rows = inputs.map((input) => {
  try {
    return { input, href: new URL(input).href };
  } catch {
    return { input, href: null };
  }
});
// "\\xNN" escapes stand for raw bytes; the result is also given as bytes (hex), since it can hold U+FFFD.
const bytesOf = (escaped) =>
  Buffer.from(escaped.replace(/\\x([0-9a-f]{2})|[^\\]/g, (m, h) => (h ? String.fromCharCode(parseInt(h, 16)) : m)), "latin1");
const byteRows = byteInputs.map((escaped) => {
  const bytes = bytesOf(escaped);
  const text = new TextDecoder().decode(bytes);
  let href = null;
  try {
    href = new URL(text).href;
  } catch {}
  return { bytes: bytes.toString("hex"), href };
});
const formRows = forms.map((input) => ({
  input,
  pairs: [...new URLSearchParams(input)].map(([k, v]) => [Buffer.from(k).toString("hex"), Buffer.from(v).toString("hex")]),
}));
writeFileSync(process.argv[2], JSON.stringify({ urls: rows, bytes: byteRows, forms: formRows }, null, 1));
