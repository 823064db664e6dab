// A graph service that takes its time: answers every GET with the same PNG
// file after a delay, and prints each request target it receives. With
// "trickle" it sends the file one byte every DELAY_MS instead.
//   slowgraphserver HOST PORT DELAY_MS PNG_FILE [trickle]

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

int main(int argc, char *argv[])
{
    const bool trickle = argc == 6 && std::string(argv[5]) == "trickle";
    if (argc != 5 && !trickle) {
        std::cerr << "usage: slowgraphserver HOST PORT DELAY_MS PNG_FILE [trickle]\n";
        return 2;
    }
    const std::string host = argv[1];
    const int port = std::stoi(argv[2]);
    const auto delay = std::chrono::milliseconds(std::stoi(argv[3]));
    std::ifstream file(argv[4], std::ios::binary);
    if (!file) {
        std::cerr << "slowgraphserver: cannot read " << argv[4] << "\n";
        return 1;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string png = bytes.str();

    httplib::Server server;
    // The library's own default here is SO_REUSEPORT alone, which cannot bind
    // while the port's last connections are still in TIME_WAIT.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/healthz",
               [](const httplib::Request &, httplib::Response &response) { response.set_content("ok", "text/plain"); });
    server.Get("/graph", [&](const httplib::Request &request, httplib::Response &response) {
        std::printf("GET %s\n", request.target.c_str());
        std::fflush(stdout);
        if (trickle) {
            // Ends when the body is out or the client has gone.
            response.set_content_provider(png.size(), "image/png", [&](size_t offset, size_t, httplib::DataSink &sink) {
                std::this_thread::sleep_for(delay);
                return sink.write(png.data() + offset, 1);
            });
            return;
        }
        std::this_thread::sleep_for(delay);
        response.set_content(png, "image/png");
    });
    std::signal(SIGPIPE, SIG_IGN);
    if (!server.listen(host, port)) {
        std::cerr << "slowgraphserver: cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    return 0;
}
