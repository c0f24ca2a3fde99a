/*
 * Splits an ordered file list into numbered packages by filling each greedily up to a byte limit.
 * Each package gets a category from the top folder its files share. finish_package seals the
 * current plan, numbers it, appends it and resets it for the next files.
 */
#include "package_split.hpp"

#include <fmt/format.h>

namespace qor::pack {
namespace {

std::string top_folder(const std::string& name) {
    const auto slash = name.find('/');
    // A file at the tree root has no top folder and yields an empty string, which makes its
    // package's category client.
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

void finish_package(std::vector<PackagePlan>& packages, PackagePlan& current) {
    if (current.files.empty()) return;
    const std::string shared = top_folder(current.files.front().name);
    current.category = shared.empty() ? "client" : shared;
    for (const auto& file : current.files) {
        if (top_folder(file.name) != shared) current.category = "client";
    }
    // Ids count from 001 in the order packages are sealed; the twelfth is 012.
    current.id = fmt::format("{:03}", packages.size() + 1);
    packages.push_back(std::move(current));
    current = PackagePlan{};
}

}  // namespace

std::vector<PackagePlan> split_into_packages(std::span<const TreeFile> files, std::uint64_t package_size) {
    std::vector<PackagePlan> packages;
    PackagePlan current;
    for (const TreeFile& file : files) {
        // A file over the limit first seals the package in progress, then becomes a package alone,
        // so package order follows file order.
        if (file.size > package_size) {
            finish_package(packages, current);
            current.files.push_back(file);
            current.extracted_size = file.size;
            finish_package(packages, current);
            continue;
        }
        // Greedy filling: with a limit of 100 and files of 60, 30 and 20, the first two make
        // package 001 (90) and 20 starts 002. A package may sum to exactly the limit.
        if (current.extracted_size + file.size > package_size) finish_package(packages, current);
        current.files.push_back(file);
        current.extracted_size += file.size;
    }
    finish_package(packages, current);
    return packages;
}

}  // namespace qor::pack
