// The rewriter's speed on in-memory models of three shapes: vertex-dense, no vertex lines at
// all, and very long lines, by 1, 2, 4 and 8 threads; the same models read from a file in the
// page cache and written to a new file, where the system's copies between its pages and the
// rewriter's memory count too, their system time shown beside; and beside it, the measuring
// pass a size answer needs on the same models, on one made of prototypes placed many times, on
// a small prototype bomb and on thousands of prototypes of which the first is placed over and
// over. Reported as bytes per second of model read, in wall-clock time, since the threads'
// work is what is measured.
#include "measure/measure.h"
#include "rewrite/rewrite.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>

namespace {

std::string vertex_dense_model(std::size_t lines) {
    std::string model = "ModelBegin\nClumpBegin\n";
    for (std::size_t i = 0; i < lines; i++) {
        model += "Vertex " + std::to_string(i % 1000) + ".125 -" + std::to_string(i % 77) +
                 ".5 0.0" + std::to_string(i % 9973) + " UV 0.25 0.75\n";
        if (i % 4 == 3) {
            model += "Quad " + std::to_string(i - 2) + " " + std::to_string(i - 1) + " " +
                     std::to_string(i) + " " + std::to_string(i + 1) + "\n";
        }
    }
    return model + "ClumpEnd\nModelEnd\n";
}

std::string no_vertex_model(std::size_t lines) {
    std::string model;
    for (std::size_t i = 0; i < lines; i++) {
        model += "Quad " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
                 std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
        model += "# surface 0.6 0.3 0.1 of part " + std::to_string(i) + "\n";
    }
    return model;
}

std::string long_line_model(std::size_t lines) {
    std::string model;
    for (std::size_t i = 0; i < lines; i++) {
        model += "Vertex 1.5 2.5 3.5 UV " + std::string(100000, 'u') + "\n";
        model += "#" + std::string(100000, 'V') + "\n";
    }
    return model;
}

void rewrite_in_memory(benchmark::State &state, const std::string &model) {
    RewriteSettings settings = MODEL_SETTINGS;
    settings.threads = static_cast<unsigned>(state.range(0));
    settings.factors = {2.0F, -1.0F, 0.5F};
    std::FILE *sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        std::FILE *input = fmemopen(const_cast<char *>(model.data()), model.size(), "r");
        if (rescale_model(input, sink, settings).status != RewriteStatus::REWRITTEN) {
            state.SkipWithError("rewrite failed");
        }
        std::fclose(input);
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}

// The processor time the system has spent for this program so far, in seconds.
double system_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// Rewrites the model from a file, in the page cache after its first read, into a new file
// each iteration, as the program does; the new file is removed between iterations, outside
// the time taken, so that each writes a file of a new name. system_ms is the system's own
// time per iteration: its copies between the files' pages and the rewriter's memory, which
// run several times slower where the two are placed a few bytes apart.
void rewrite_files(benchmark::State &state, const std::string &model) {
    RewriteSettings settings = MODEL_SETTINGS;
    settings.threads = static_cast<unsigned>(state.range(0));
    settings.factors = {2.0F, -1.0F, 0.5F};
    const char *folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    std::string original = std::string(folder) + "/rewrite_bench_original.rwx";
    std::string made = std::string(folder) + "/rewrite_bench_new.rwx";
    std::FILE *file = std::fopen(original.c_str(), "wb");
    if (file == nullptr || std::fwrite(model.data(), 1, model.size(), file) != model.size() ||
        std::fclose(file) != 0) {
        state.SkipWithError("cannot write the model's file");
        return;
    }
    double system = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(made.c_str());
        std::FILE *input = std::fopen(original.c_str(), "rb");
        std::FILE *output = std::fopen(made.c_str(), "wb");
        double before = system_seconds();
        state.ResumeTiming();
        if (input == nullptr || output == nullptr ||
            rescale_model(input, output, settings).status != RewriteStatus::REWRITTEN ||
            std::fclose(output) != 0) {
            state.SkipWithError("rewrite failed");
        }
        state.PauseTiming();
        system += system_seconds() - before;
        std::fclose(input);
        state.ResumeTiming();
    }
    std::remove(made.c_str());
    std::remove(original.c_str());
    state.counters["system_ms"] = benchmark::Counter(
        1000 * system / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1));
    state.SetLabel("page cache to a new file");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}

// Measures the model as a size answer has it measured, once per iteration, with as many
// threads beside this one as the argument says (0: this one alone, as for a small model).
void measure_in_memory(benchmark::State &state, const std::string &(*model_text)(),
                       MeasureStatus expected = MeasureStatus::MEASURED) {
    const std::string &model = model_text();
    auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::FILE *input = fmemopen(const_cast<char *>(model.data()), model.size(), "r");
        Box box;
        if (measure_model(input, &box, threads) != expected) {
            state.SkipWithError("measuring ended otherwise");
        }
        benchmark::DoNotOptimize(box);
        std::fclose(input);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.size()));
}

// A prototype of a few hundred vertices placed 10000 times, each placement turned: judged by
// the points it places, not the file's bytes.
std::string placed_prototypes_model(std::size_t placements) {
    std::string model = "ModelBegin\nProtoBegin part\n";
    for (int i = 0; i < 300; i++) {
        model += "Vertex " + std::to_string(i % 17) + ".25 " + std::to_string(i % 5) + ".5 0." +
                 std::to_string(i) + " UV 0.25 0.75\n";
    }
    model += "Quad 1 2 3 4\nProtoEnd\nClumpBegin\n";
    for (std::size_t i = 0; i < placements; i++) {
        model += "TransformBegin\nTranslate " + std::to_string(i % 100) + " 0 " +
                 std::to_string(i / 100) + "\nRotate 0 1 0 " + std::to_string(i % 360) +
                 "\nProtoInstance part\nTransformEnd\n";
    }
    return model + "ClumpEnd\nModelEnd\n";
}

// A prototype placing the one before it 50 times, 8 deep, each placement moved and turned, in
// 20 KB: 50^8 placements of the first, more points than measuring goes through, so that it is
// refused.
std::string prototype_bomb_model() {
    std::string model = "ModelBegin\nProtoBegin p0\nVertex 0 0 0\nVertex 1 0 0\nVertex 0 1 0\n"
                        "Triangle 1 2 3\nProtoEnd\n";
    for (int level = 1; level <= 8; level++) {
        model += "ProtoBegin p" + std::to_string(level) + "\n";
        for (int i = 0; i < 50; i++) {
            model += "Translate " + std::to_string(i % 10) + " 0 1\nRotate 0 1 0 " +
                     std::to_string(7 * i) + "\nProtoInstance p" + std::to_string(level - 1) + "\n";
        }
        model += "ProtoEnd\n";
    }
    return model + "ClumpBegin\nProtoInstance p8\nClumpEnd\nModelEnd\n";
}

// 4000 prototypes of three vertices each and 300000 ProtoInstance lines of the first: 900000
// points, each placement found by its name among all of them.
std::string many_prototypes_model() {
    std::string model = "ModelBegin\n";
    for (int p = 0; p < 4000; p++) {
        model += "ProtoBegin part" + std::to_string(p) + "\nVertex 0 0 0\nVertex " +
                 std::to_string(p % 7) + " 1 0\nVertex 0 0 1\nTriangle 1 2 3\nProtoEnd\n";
    }
    model += "ClumpBegin\n";
    for (int i = 0; i < 300000; i++) {
        model += "Translate 0.001 0 0\nProtoInstance part0\n";
    }
    return model + "ClumpEnd\nModelEnd\n";
}

// The models, each made once, for the rewriter and the measuring pass alike.
const std::string &vertex_dense_text() {
    static const std::string model = vertex_dense_model(1000000);
    return model;
}

const std::string &no_vertex_text() {
    static const std::string model = no_vertex_model(1000000);
    return model;
}

const std::string &long_line_text() {
    static const std::string model = long_line_model(50);
    return model;
}

const std::string &placed_prototypes_text() {
    static const std::string model = placed_prototypes_model(10000);
    return model;
}

const std::string &prototype_bomb_text() {
    static const std::string model = prototype_bomb_model();
    return model;
}

const std::string &many_prototypes_text() {
    static const std::string model = many_prototypes_model();
    return model;
}

void vertex_dense(benchmark::State &state) {
    rewrite_in_memory(state, vertex_dense_text());
}

void no_vertex_lines(benchmark::State &state) {
    rewrite_in_memory(state, no_vertex_text());
}

void very_long_lines(benchmark::State &state) {
    rewrite_in_memory(state, long_line_text());
}

void vertex_dense_files(benchmark::State &state) {
    rewrite_files(state, vertex_dense_text());
}

void no_vertex_lines_files(benchmark::State &state) {
    rewrite_files(state, no_vertex_text());
}

BENCHMARK(vertex_dense)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->RangeMultiplier(2)
    ->Range(1, 8);
BENCHMARK(no_vertex_lines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->RangeMultiplier(2)
    ->Range(1, 8);
BENCHMARK(very_long_lines)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1)->Arg(8);
BENCHMARK(vertex_dense_files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->RangeMultiplier(2)
    ->Range(1, 8);
BENCHMARK(no_vertex_lines_files)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->RangeMultiplier(2)
    ->Range(1, 8);
BENCHMARK_CAPTURE(measure_in_memory, vertex_dense, vertex_dense_text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8);
BENCHMARK_CAPTURE(measure_in_memory, no_vertex_lines, no_vertex_text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(8);
BENCHMARK_CAPTURE(measure_in_memory, very_long_lines, long_line_text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(8);
BENCHMARK_CAPTURE(measure_in_memory, placed_prototypes, placed_prototypes_text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(8);
BENCHMARK_CAPTURE(measure_in_memory, prototype_bomb, prototype_bomb_text,
                  MeasureStatus::TOO_MANY_POINTS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0);
BENCHMARK_CAPTURE(measure_in_memory, many_prototypes, many_prototypes_text)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Arg(0)
    ->Arg(8);

} // namespace

BENCHMARK_MAIN();
