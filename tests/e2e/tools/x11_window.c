/* Window helper of the e2e tests.
 *   quorin-e2e-x11 close <pid>   sends a window-manager close request (WM_DELETE_WINDOW) to the
 *                                process's shown windows, like a title-bar close button; exit 0 when sent
 *   quorin-e2e-x11 state <pid>   prints "shown" when the process has a viewable window, else "hidden" */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static int sent = 0;
static int viewable = 0;
static int do_close = 0;

static long window_pid(Display* d, Window w, Atom pid_atom) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
      data && n == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

static void visit(Display* d, Window w, long pid, Atom pid_atom, Atom protocols, Atom del) {
  if (window_pid(d, w, pid_atom) == pid) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      viewable++;
    }
    if (do_close && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
      XEvent ev = {0};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = w;
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = (long)del;
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, w, False, NoEventMask, &ev);
      sent++;
    }
  }
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) visit(d, children[i], pid, pid_atom, protocols, del);
    if (children) XFree(children);
  }
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: quorin-e2e-x11 close|state <pid>\n");
    return 2;
  }
  do_close = argv[1][0] == 'c';
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "quorin-e2e-x11: no display\n");
    return 2;
  }
  long pid = strtol(argv[2], NULL, 10);
  visit(d, DefaultRootWindow(d), pid, XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "WM_PROTOCOLS", False),
        XInternAtom(d, "WM_DELETE_WINDOW", False));
  XFlush(d);
  XCloseDisplay(d);
  if (!do_close) {
    puts(viewable > 0 ? "shown" : "hidden");
    return 0;
  }
  return sent > 0 ? 0 : 1;
}
