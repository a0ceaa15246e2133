// Prints the test table of URL inputs with Node's WHATWG URL result (href, or null on failure).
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
];
const rows = inputs.map((input) => {
  try {
    return { input, href: new URL(input).href };
  } catch {
    return { input, href: null };
  }
});
writeFileSync(process.argv[2], JSON.stringify(rows, null, 1));
