// The chat client without a display: the Conversation window's form for a
// terminal. Lines typed on standard input are said; every line received is
// written to standard output as "NAME: text"; joins, leaves and the
// connection's state go to standard error; the end of input leaves the
// world as SIGTERM does. Texts from outside are written without their
// control characters.
#pragma once

// Starts the reader of standard input (once the user name was read).
void start_terminal_chat();
// The chat client's world step: writes the lines that arrived.
void run_terminal_chat_step();
