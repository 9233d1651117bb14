#pragma once
// The "modern" graph every Gremlin user knows: six vertices and six edges, built by
// the scripts below in order (through whichever road a test speaks: an in-process
// session, TESK, WebSocket). Each script is one write.
//
//   person marko (29) -knows 0.5-> vadas (27), -knows 1.0-> josh (32),
//                     -created 0.4-> lop
//   person josh       -created 1.0-> ripple, -created 0.4-> lop
//   person peter (35) -created 0.2-> lop
//   software lop, ripple (lang java)

#include <string>
#include <vector>

namespace korvane::testing {

inline const std::vector<std::string>& modernGraphScripts() {
  static const std::vector<std::string> scripts = [] {
    std::vector<std::string> out = {
        "g.addV('person').property('name','marko').property('age',29)",
        "g.addV('person').property('name','vadas').property('age',27)",
        "g.addV('software').property('name','lop').property('lang','java')",
        "g.addV('person').property('name','josh').property('age',32)",
        "g.addV('software').property('name','ripple').property('lang','java')",
        "g.addV('person').property('name','peter').property('age',35)",
    };
    struct Edge {
      const char* from;
      const char* label;
      const char* to;
      const char* weight;
    };
    const Edge edges[] = {
        {"marko", "knows", "vadas", "0.5"}, {"marko", "knows", "josh", "1.0"},
        {"marko", "created", "lop", "0.4"}, {"josh", "created", "ripple", "1.0"},
        {"josh", "created", "lop", "0.4"},  {"peter", "created", "lop", "0.2"},
    };
    for (const Edge& e : edges) {
      out.push_back(std::string("g.V().has('name','") + e.from + "').addE('" + e.label +
                    "').to(V().has('name','" + e.to + "')).property('weight'," + e.weight + ")");
    }
    return out;
  }();
  return scripts;
}

}  // namespace korvane::testing
