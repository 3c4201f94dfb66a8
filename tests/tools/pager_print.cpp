// Prints numbered lines through the output object with the external pager
// on, then reports that it is still running and waits for one input line:
// the pager test drives it in tmux and quits the pager early.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "lib/utils/stdout_sink.h"
#include "lib/view/view.h"

int main(int argc, char** argv) {
    int lines = argc > 1 ? std::atoi(argv[1]) : 200;
    zv::CliView view;
    zv::CliView::set_pager(zv::CliView::LESS);
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "line " + std::to_string(i) + (i < lines ? "\n" : "");
    zv::print_result_text(text);  // the framework's printer is the output object's
    zv::write_stdout("after pager\n");
    zv::flush_stdout();
    std::string reply;
    std::getline(std::cin, reply);
    zv::write_stdout("bye " + reply + "\n");
    zv::flush_stdout();
    return 0;
}
