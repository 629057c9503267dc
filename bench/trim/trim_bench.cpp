// Trims one part of a recording and prints the seconds it took and the way it chose.
//   trim_bench SOURCE OUT START END
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "video/sample_table.hpp"
#include "video/trim_engine.hpp"
#include "video/trim_plan.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: trim_bench SOURCE OUT START END\n");
    return 2;
  }
  std::filesystem::path source = argv[1], out = argv[2];
  double s = std::atof(argv[3]), e = std::atof(argv[4]);
  std::filesystem::remove(out);
  auto began = std::chrono::steady_clock::now();
  record::clip::Work job;
  auto failed = video::trim_engine::trim(source, out, job, s, e);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (failed) {
    std::fprintf(stderr, "trim failed: %s\n", failed->is_cancelled() ? "cancelled" : failed->message().c_str());
    return 1;
  }
  auto table = video::read_tables(source);
  auto way = table ? video::describe(video::decide(*table, s, e).plan) : std::string("?");
  std::printf("%.3f %s\n", took, way.c_str());
  return 0;
}
