/* Another X client at its busiest: creates a window, maps it, raises it, gives it the keyboard
   focus and destroys it, as fast as the server allows, until it is stopped (SIGTERM or SIGINT);
   then prints how many windows it went through. Errors (a focus given to a window not yet
   viewable) are expected and ignored.

   xchurn          runs on the display named by DISPLAY */

#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>

static volatile sig_atomic_t stopped = 0;

static void stop (int signal)
{
    (void) signal;
    stopped = 1;
}

static int ignoreError (Display* display, XErrorEvent* event)
{
    (void) display;
    (void) event;
    return 0;
}

int main (void)
{
    Display* display = XOpenDisplay (NULL);

    if (display == NULL)
    {
        fprintf (stderr, "xchurn: cannot open display\n");
        return 1;
    }

    XSetErrorHandler (ignoreError);
    signal (SIGTERM, stop);
    signal (SIGINT, stop);

    const Window root = DefaultRootWindow (display);
    unsigned long windows = 0;

    while (! stopped)
    {
        const Window window = XCreateSimpleWindow (display, root, (int) (windows % 500), 50, 200, 150, 0, 0, 0);
        XMapRaised (display, window);
        XSetInputFocus (display, window, RevertToPointerRoot, CurrentTime);
        XDestroyWindow (display, window);
        /* One round trip per window: the others' requests interleave with each step. */
        XSync (display, False);
        ++windows;
    }

    printf ("xchurn: %lu windows created, focused and destroyed\n", windows);
    XCloseDisplay (display);
    return 0;
}
