#!/usr/bin/env python3
"""Writes the tiny ONNX models that the engine's session and inference tests
open. Usage: make_test_models.py OUTPUT_DIR"""
import os
import sys

import onnx
from onnx import TensorProto, helper

FLOAT = TensorProto.FLOAT
OPSET = [helper.make_opsetid("", 13)]


def save(out_dir, name, nodes, inputs, outputs, initializers=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="pelu-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(out_dir, name + ".onnx"))


def nchw(name, elem=FLOAT):
    return helper.make_tensor_value_info(name, elem, ["N", 3, "H", None])


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    save(out_dir, "identity", [helper.make_node("Identity", ["x"], ["y"])], [nchw("x")], [nchw("y")])
    save(out_dir, "cast_int64", [helper.make_node("Cast", ["x"], ["y"], to=TensorProto.INT64)], [nchw("x")],
         [nchw("y", TensorProto.INT64)])
    save(out_dir, "no_input",
         [helper.make_node("Constant", [], ["c"], value=helper.make_tensor("v", FLOAT, [2], [1.0, 2.0]))], [],
         [helper.make_tensor_value_info("c", FLOAT, [2])])
    save(out_dir, "two_outputs",
         [helper.make_node("Identity", ["x"], ["first"]), helper.make_node("Neg", ["x"], ["second"])], [nchw("x")],
         [nchw("first"), nchw("second")])
    save(out_dir, "two_inputs", [helper.make_node("Add", ["a", "b"], ["sum"])], [nchw("a"), nchw("b")],
         [nchw("sum")])
    seq_type = helper.make_sequence_type_proto(helper.make_tensor_type_proto(FLOAT, ["N", 3, "H", None]))
    save(out_dir, "sequence_output", [helper.make_node("SequenceConstruct", ["x"], ["seq"])], [nchw("x")],
         [helper.make_value_info("seq", seq_type)])
    # Long enough to be cancelled while it runs: a chain of matrix products
    # over a [1, 1, S, S] input (each scaled down to stay finite).
    nodes = []
    prev = "x"
    for i in range(60):
        nodes.append(helper.make_node("MatMul", [prev, prev], [f"m{i}"]))
        nodes.append(helper.make_node("Mul", [f"m{i}", "scale"], [f"s{i}"]))
        prev = f"s{i}"
    nodes.append(helper.make_node("Identity", [prev], ["y"]))
    scale = helper.make_tensor("scale", FLOAT, [], [1.0 / 512.0])
    square = ["N", 1, "S", "S"]
    save(out_dir, "slow", nodes, [helper.make_tensor_value_info("x", FLOAT, square)],
         [helper.make_tensor_value_info("y", FLOAT, square)], [scale])


if __name__ == "__main__":
    main()
