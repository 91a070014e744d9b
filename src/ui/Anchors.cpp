/*
 * Turns a comma-separated text of edge names into AnchorEdge bits by comparing each item with the
 * four names of a table.
 */
#include "ui/Anchors.h"

#include "foundation/StringList.h"

using slib::string;

int ParseAnchors(const string& text) {
    static const struct {
        const char* name;
        int edge;
    } edges[] = {
        {"left", AnchorLeft}, {"top", AnchorTop}, {"right", AnchorRight}, {"bottom", AnchorBottom}};
    slib::StringList items;
    items.Split(text, ',');
    int anchors = 0;
    for (int i = 0; i < items.Count; ++i) {
        for (const auto& edge : edges) {
            // A repeated name sets its bit only once, and an unknown item adds nothing.
            if (items.Get(i).Equals(edge.name))
                anchors |= edge.edge;
        }
    }
    return anchors;
}
